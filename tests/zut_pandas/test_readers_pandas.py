import os

import pandas as pd
import pytest

from zp_helpers import PRELUDE


@pytest.fixture
def data_dir(tmp_path):
    os.makedirs(tmp_path / "data")
    with open(tmp_path / "data" / "train.csv", "w") as f:
        f.write("a,b\n" + "".join(f"{i},{i * 2}\n" for i in range(30)))
    with open(tmp_path / "small.csv", "w") as f:
        f.write("a\n1\n2\n3\n")
    pd.DataFrame({"planted": [1]}).to_pickle(tmp_path / "data" / "model.pkl")
    return tmp_path


def run(pyjson, cwd, code, **env):
    return pyjson(PRELUDE + "install()\n" + code, env={k: str(v) for k, v in env.items()}, cwd=str(cwd))


def test_real_reads_lookup_sample_and_record(pyjson, data_dir):
    got = run(
        pyjson,
        data_dir,
        """
out = {}
clear()
pc = tape._pc
df = pd.read_csv("some/where/train.csv")
rec = calls()[-1]
out["read"] = [len(df), rec[1], rec[4]["file"]["repr"], rec[3], tape._pc - pc,
               [l for l in texts() if l.startswith("read the dataset: ")]]
out["small"] = len(pd.read_csv("small.csv"))
out["keyword"] = len(pd.read_csv(filepath_or_buffer="train.csv"))
chunks = pd.read_csv("train.csv", chunksize=7)
out["chunks"] = sum(len(c) for c in chunks)
clear()
out["existing"] = [len(pd.read_csv("small.csv")), calls()[-1][4]["file"]["repr"]]
out["pickle"] = list(pd.read_pickle("model.pkl").shape)
clear()
whole = tape.without_instr(lambda _: pd.read_csv("data/train.csv"))
out["nested"] = [len(whole), len(calls())]
print(json.dumps(out))
""",
        ZUT_TRACK_COLUMNS_FROM_CSV=1,
    )
    n, name, file_repr, ocs, step, msg = got["read"]
    assert [n, name, ocs, step] == [10, "read_csv", ["a", "b"], 1]
    assert file_repr == repr("./data/train.csv")
    assert msg == ["read the dataset: ./data/train.csv"]
    assert got["small"] == 3
    assert got["keyword"] == 10
    assert got["chunks"] == 30
    assert got["nested"] == [30, 0]
    # a path that exists is read as named; pickles are never looked up
    assert got["existing"] == [3, repr("small.csv")]
    assert got["pickle"] == [0, 0]


@pytest.mark.parametrize(
    "env, expect",
    [
        ({}, ["made_up", 1, True]),
        ({"ZUT_RECOVER_EXCEPTION": 0}, ["FileNotFoundError", 0, True]),
        ({"ZUT_USE_ONLY_DUMMY_DF": 1}, ["made_up", 1, False]),
    ],
)
def test_missing_file_fallbacks(pyjson, data_dir, env, expect):
    got = run(
        pyjson,
        data_dir,
        """
clear()
pc = tape._pc
try:
    r = pd.read_csv("absent.csv")
    what = "made_up" if r.shape == (0, 0) else "other"
except FileNotFoundError:
    what = "FileNotFoundError"
assert tape._pc - pc == 1
print(json.dumps([what, len(calls()), any(l.startswith("onexception in ") for l in texts())]))
""",
        **env,
    )
    assert got == expect


def test_dummy_reader_never_opens_the_file(pyjson, data_dir):
    got = run(
        pyjson,
        data_dir,
        """
zut_config.CONFIG["strings"].extend(["age", "x", "income"])
df = pd.read_csv("train.csv")
rec = calls()[-1]
print(json.dumps([list(df.columns), len(df), rec[4]["file"]["repr"], texts()]))
""",
        ZUT_USE_ONLY_DUMMY_DF=1,
    )
    # the made-up frame takes its column names from CONFIG["strings"] at the read
    assert got[0] == ["age", "income"] and got[1] == 10
    assert got[2] == repr("train.csv")
    assert got[3] == []
