import pytest

MODULES = ["zut_config", "zut_logging", "lambda_src", "tape_func", "tape", "zut_builtins", "zut_import", "zut_numpy",
           "zut_pandas", "zut_sklearn", "dependency", "env2kg", "zut_tracking", "misc", "tracking", "zut_all"]


@pytest.mark.parametrize("name", MODULES)
def test_import_raises_no_warning(py, name):
    # PYTHONWARNINGS=error is python -W error: any warning fails the import.
    proc = py(f"import zut_instr.{name} as m; print(m.__package__)", {"PYTHONWARNINGS": "error"}, check=False)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "zut_instr\n", "")
