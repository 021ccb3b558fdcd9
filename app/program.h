#pragma once
// Running the window as the program: shown, ended by its close box or by SIGTERM, SIGINT
// or SIGHUP (a logout, a shutdown, Ctrl+C in the terminal that started it) the same way,
// with the port closed first and exit status 0.

class MainWindow;

int RunProgram(MainWindow &window);
