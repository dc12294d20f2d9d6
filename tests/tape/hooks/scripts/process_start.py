# A script as the rewriting tool leaves it, starting a child process that
# names an anonymous array by the column the parent registered.
# Usage: process_start.py <start method> ; prints one JSON summary line.
import io
import json
import multiprocessing
import os
import sys

import numpy as np
import pandas as pd

from zut_instr import tape
from zut_instr.tape import zut_assign, zut_call


def child(path):
    from zut_instr import tape
    names = tape.infer_column_names(np.array([40, 30, 20]))
    with open(path, "w") as f:
        json.dump({"names": sorted(names or []), "pid": os.getpid()}, f)


if __name__ == "__main__":
    method = sys.argv[1]
    buf = io.StringIO()
    tape.add_output(buf, "test")
    price = zut_assign(zut_call(pd.Series, [10, 20, 30, 40], name="price"), 1, ["price"], 1)
    multiprocessing.set_start_method(method)
    p = zut_call(multiprocessing.Process, target=child, args=("child.json",))
    pc_before = tape._pc
    zut_call(p.start)
    pc_after = tape._pc
    p.join()
    with open("child.json") as f:
        result = json.load(f)
    with open(tape.zut_config.ZUT_COBJ_INFO) as f:
        saved = json.load(f)

    # A start made inside a recorded call (the guard up) writes no file.
    os.remove(tape.zut_config.ZUT_COBJ_INFO)
    q = multiprocessing.Process(target=child, args=("child2.json",))
    tape.without_instr(lambda _: q.start())
    q.join()
    result.update(
        pc_step=pc_after - pc_before,
        saved=saved,
        dumped=sum(line.startswith("dump_cobj_info: cobj info was dumped into ") for line in buf.getvalue().splitlines()),
        file_after_guarded_start=os.path.exists(tape.zut_config.ZUT_COBJ_INFO),
        parent_pid=os.getpid(),
        files=sorted(os.listdir(".")),
    )
    print(json.dumps(result))
