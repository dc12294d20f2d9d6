import pytest

from zut_instr import dependency as dep

DF = "<class 'pandas.core.frame.DataFrame'>"
SERIES = "<class 'pandas.core.series.Series'>"
NDARRAY = "<class 'numpy.ndarray'>"
ZUT_NDARRAY = "<class 'zut_numpy.zut_ndarray'>"


def enc(type_text, id_=None, repr_=None, **extra):
    """An encoded object as the recording side writes it."""
    out = {"type": type_text}
    if repr_ is not None:
        out["repr"] = repr_
    if id_ is not None:
        out["id"] = id_
    out.update(extra)
    return out


@pytest.fixture
def ignore_pc_setting():
    """Restores zut_config.ZUT_IGNORE_PC after a test changes it."""
    cfg = dep.zut_config
    old = cfg.ZUT_IGNORE_PC
    yield cfg
    cfg.ZUT_IGNORE_PC = old


@pytest.fixture
def restore_module_names():
    """Restores module-level names of dependency that a test rebinds."""
    saved = dict(vars(dep))
    yield dep
    for k, v in saved.items():
        if getattr(dep, k) is not v:
            setattr(dep, k, v)
