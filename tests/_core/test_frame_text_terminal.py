"""With display.max_columns 0 a frame's text follows the terminal width that
shutil.get_terminal_size() gives; the native text reads that width through
the same objects (COLUMNS and LINES in os.environ, sys.__stdout__, the
function's fallback), so it equals repr() whatever they hold."""
import pytest

# name -> code run before the comparison, in a fresh interpreter
SETUPS = {
    "nothing set, output not a terminal": "",
    "COLUMNS": "os.environ['COLUMNS'] = '40'",
    "COLUMNS and LINES": "os.environ['COLUMNS'] = '55'; os.environ['LINES'] = '10'",
    "COLUMNS with blanks": "os.environ['COLUMNS'] = ' 50 '",
    "COLUMNS with an underscore": "os.environ['COLUMNS'] = '6_0'",
    "COLUMNS not a number": "os.environ['COLUMNS'] = 'wide'",
    "COLUMNS negative": "os.environ['COLUMNS'] = '-5'",
    "COLUMNS huge": "os.environ['COLUMNS'] = '1' + '0' * 30",
    "no standard output": "sys.__stdout__ = None",
    "closed standard output": "sys.__stdout__ = open(os.devnull, 'w'); sys.__stdout__.close()",
    "another fallback": "shutil.get_terminal_size.__defaults__ = ((45, 10),)",
    "a terminal of 33 columns": """
        import fcntl, struct, termios
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 33, 0, 0))
        sys.__stdout__ = os.fdopen(slave, 'w')
    """,
    "os.environ replaced by a dict": "os.environ = dict(os.environ, COLUMNS='70')",
    "os.get_terminal_size replaced": "os.get_terminal_size = lambda fd: os.terminal_size((21, 5))",
}


# widths beyond 64 bits leave the text to repr()
DECLINED = {"COLUMNS huge"}


@pytest.mark.parametrize("case", SETUPS)
def test_native_text_follows_the_terminal_width(case, pyjson):
    setup = "".join(f"\n        {line.strip()}" for line in SETUPS[case].strip().splitlines())
    got = pyjson(
        f"""
        import json, os, shutil, sys
        import numpy as np
        import pandas as pd
        from zut_instr import tape
        os.environ.pop('COLUMNS', None)
        os.environ.pop('LINES', None){setup}
        wide = pd.DataFrame(np.arange(3 * 40).reshape(3, 40) * 1.5)
        with pd.option_context('display.max_columns', 0):
            native, expected = tape._frame_text(wide), repr(wide)
        print(json.dumps([native is None, native == expected]))
        """
    )
    assert got == ([True, False] if case in DECLINED else [False, True])
