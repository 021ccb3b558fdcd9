#pragma once
// What assistive technology hears of the main window: an Italian name for every
// control, the tooltip as its description, and the status line read as its role
// followed by what it says.

struct MainWindowControls;

// Once the controls exist.
void SetAccessibleNames(const MainWindowControls &window);
