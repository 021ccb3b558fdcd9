#!/usr/bin/env python3
# The checks of scripts/orca-check: starts the private desktop, Orca and the program on a
# pseudo-terminal, drives the window and the device, and reads Orca's speech log.
#   orca-check.py QUENDAL_ON_PTY [--keep DIR]
import datetime
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

program = sys.argv[1]
keep = sys.argv[sys.argv.index('--keep') + 1] if '--keep' in sys.argv else None
work = tempfile.mkdtemp(prefix='orca-check.')
processes = []


def start(command, **options):
    process = subprocess.Popen(command, env=env, **options)
    processes.append(process)
    return process


def stop_all():
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


env = {key: value for key, value in os.environ.items()
       if not key.startswith(('DBUS_', 'XDG_', 'DISPLAY', 'WAYLAND', 'QT_', 'AT_SPI', 'SPEECHD'))}
for name in ('home', 'run', 'config', 'cache', 'data'):
    os.makedirs(os.path.join(work, name), mode=0o700)
env.update(HOME=os.path.join(work, 'home'), XDG_RUNTIME_DIR=os.path.join(work, 'run'),
           XDG_CONFIG_HOME=os.path.join(work, 'config'), XDG_CACHE_HOME=os.path.join(work, 'cache'),
           XDG_DATA_HOME=os.path.join(work, 'data'), LANG='C.UTF-8', NO_AT_BRIDGE='0',
           QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1', QT_ACCESSIBILITY='1', GTK_A11Y='atspi')

# speech-dispatcher with one module, which takes every utterance and says nothing, on
# libao's null driver: no audio device is needed, and no utterance waits for one.
speechd = os.path.join(work, 'config', 'speech-dispatcher')
os.makedirs(os.path.join(speechd, 'modules'))
with open(os.path.join(speechd, 'speechd.conf'), 'w') as conf:
    conf.write('AudioOutputMethod "libao"\nAddModule "quiet" "sd_generic" "quiet.conf"\nDefaultModule quiet\n'
               'LanguageDefaultModule "it" "quiet"\nLanguageDefaultModule "en" "quiet"\n')
with open(os.path.join(speechd, 'modules', 'quiet.conf'), 'w') as conf:
    conf.write('GenericExecuteSynth "true"\nAddVoice "it" "MALE1" "it"\nAddVoice "en" "MALE1" "en"\n')
with open(os.path.join(work, 'home', '.libao'), 'w') as conf:
    conf.write('default_driver=null\n')

log_path = os.path.join(work, 'orca.log')
failures = []
try:
    # The X server on a display of its own choosing.
    read_end, write_end = os.pipe()
    start(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
          pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    display = b''
    while not display.endswith(b'\n'):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise SystemExit('orca-check: Xvfb did not start')
        display += chunk
    env['DISPLAY'] = ':' + display.decode().strip()

    bus = start(['dbus-daemon', '--session', '--nofork', '--print-address=1'], stdout=subprocess.PIPE)
    env['DBUS_SESSION_BUS_ADDRESS'] = bus.stdout.readline().decode().strip()
    start(['/usr/libexec/at-spi-bus-launcher', '--launch-immediately'], stderr=subprocess.DEVNULL)
    start(['openbox', '--sm-disable'], stderr=subprocess.DEVNULL)
    subprocess.run(['gsettings', 'set', 'org.gnome.desktop.interface', 'toolkit-accessibility', 'true'],
                   env=env, stderr=subprocess.DEVNULL)
    time.sleep(1)
    orca = start(['orca', '--replace', '--debug-file', log_path], stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)

    # Orca writes its log through a buffer, which it empties as it ends; so each step is
    # timed here, and what Orca said in it is read from the log's times once Orca has ended.
    steps = []

    # A step: what it checks, what must be said in it once each, and at most how many
    # notifications it may hear.
    def step(name, *patterns, most=None):
        steps.append((name, patterns, most, datetime.datetime.now()))

    def settle(seconds=3):
        time.sleep(seconds)

    time.sleep(5)

    master, slave = os.openpty()
    device = os.ttyname(slave)
    window = start([program, device, '--idle'], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                   stderr=subprocess.DEVNULL)
    os.close(slave)
    line = window.stdout.readline().decode().strip()
    if line != 'running':
        raise SystemExit('orca-check: the program did not connect: ' + line)
    def focus(name):
        window.stdin.write(('focus %s\n' % name).encode())
        window.stdin.flush()
        answer = window.stdout.readline().decode().strip()
        if answer != 'focused ' + name:
            raise SystemExit('orca-check: ' + answer)

    focus('Txt_RX_A')
    settle()
    step('received characters spoken, the characters field focused', r'CIAO MONDO')
    os.write(master, b'CIAO MONDO\r\n')
    settle()
    focus('Txt_RX')
    settle()
    step('received codes spoken, the code field focused', r'\b79 75\b')
    os.write(master, b'OK')
    settle()
    focus('Text_debug')
    settle()
    step('a received entry spoken, the trace focused', r'Dati ricevuti : 1 RX->,58')
    os.write(master, b'X')
    settle()
    focus('Txt_RX_A')
    settle()
    # Orca drops a notification while its queue holds more than 100 events, which the
    # three fields' text and scroll bar changes would fill at this rate, were they told
    # at each append.
    step('a fast stream (100 lines in 2 s): the first line, then counts with the latest line, the last line last',
         r'^notification misura 00', r'caratteri, gli ultimi: misura (?!99)\d\d\.?$',
         r'caratteri, gli ultimi: misura 99\.?$', most=4)
    for k in range(100):
        os.write(master, b'misura %02d\r\n' % k)
        time.sleep(0.02)
    settle(8)
    step('a message field read as it takes the focus', r'^Messaggio 1, caratteri')
    focus('Txt_TX_A')
    settle()
    step('typed characters read in a message field', r'^a ?$')
    subprocess.run(['xdotool', 'type', '--delay', '300', 'a'], env=env, check=True)
    settle()
    focus('CmdClose')
    settle()
    step('Close: "Connessione chiusa" spoken, and the Connect button that takes the focus',
         r'Connessione chiusa', r'Apri connessione')
    subprocess.run(['xdotool', 'key', 'space'], env=env, check=True)
    settle()
    step('Connect: "Seriale inizializzata, Connesso" spoken, and the Close button that takes the focus',
         r'Seriale inizializzata, Connesso', r'Chiudi connessione')
    subprocess.run(['xdotool', 'key', 'space'], env=env, check=True)
    settle()
    focus('Txt_TX_A')
    settle()
    step('"Connessione persa" spoken once, the focus in a message field', r'Connessione persa')
    os.close(master)
    settle()
    focus('cmdConnect')
    settle()
    step('a box read whole as it opens (a Connect to the device gone), and no status spoken',
         r'Porta seriale non disponibile', r'Verifica o seleziona')
    subprocess.run(['xdotool', 'key', 'space'], env=env, check=True)
    settle()
    steps.append(('end', None, None, datetime.datetime.now()))
    window.terminate()
    window.wait(30)
    orca.send_signal(signal.SIGTERM)
    orca.wait(30)

    # An entry of the log starts with its time; an utterance of several lines goes on in
    # lines of its own, indented.
    entries = []
    with open(log_path, encoding='utf-8', errors='replace') as log:
        for line in log:
            if re.match(r'\d\d:\d\d:\d\d\.\d+ - ', line) or not entries:
                entries.append(line.rstrip('\n'))
            else:
                entries[-1] += '\n' + line.strip()
    spoken = []
    for entry in entries:
        found = re.match(r"(\d\d):(\d\d):(\d\d)\.(\d+) - SPEECH OUTPUT: '(.*)' ?(?:voice=\w+)? ?(?:\{[^{}]*\})?$",
                         entry, re.S)
        if found:
            hours, minutes, seconds, micro, text = found.groups()
            spoken.append((datetime.time(int(hours), int(minutes), int(seconds), int(micro)), text))
    print('What Orca said, step by step:')
    for (name, patterns, most, begun), (_, _, _, ended) in zip(steps, steps[1:]):
        said = [text for at, text in spoken if begun.time() <= at < ended.time()]
        # Each said once; no status spoken in a step that expects none.
        passed = all(sum(1 for text in said if re.search(pattern, text)) == 1 for pattern in patterns)
        if most is not None:
            passed = passed and sum(1 for text in said if text.startswith('notification')) <= most
        if not any('Connessione' in pattern or 'Connesso' in pattern for pattern in patterns):
            passed = passed and not any(re.search('Connessione|Connesso', text) for text in said)
        print(('ok     ' if passed else 'FAILED ') + name)
        for text in said:
            print('         ' + text.replace('\n', ' / '))
        if not passed:
            failures.append(name)
finally:
    stop_all()
    if keep:
        os.makedirs(keep, exist_ok=True)
        if os.path.exists(log_path):
            shutil.copy(log_path, keep)
    shutil.rmtree(work, ignore_errors=True)

sys.exit(1 if failures else 0)
