import pytest

from zut_instr import dependency as dep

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
