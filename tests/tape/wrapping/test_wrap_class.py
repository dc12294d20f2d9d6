"""wrap_class: one prefixed subclass per class."""
import numpy as np
import pytest

from zut_instr import tape


def test_ndarray_subclass_type_text():
    cls = tape.wrap_class(np.ndarray, "zut_")
    assert (cls.__name__, cls.__qualname__, cls.__module__) == ("zut_ndarray", "zut_ndarray", "zut_numpy")
    a = np.arange(3).view(cls)
    assert str(type(a)) == "<class 'zut_numpy.zut_ndarray'>"
    assert isinstance(a, np.ndarray) and type(cls) is type(np.ndarray)
    assert tape._wrapper_to_orig[cls] is np.ndarray and tape._orig_to_wrapper[np.ndarray] is cls
    assert tape.wrap_class(np.ndarray, "other_") is cls


@pytest.mark.parametrize("prefix", [None, "", 0])
def test_no_prefix_keeps_the_names(prefix):
    class Base:
        pass

    cls = tape.wrap_class(Base, prefix)
    assert cls is not Base and issubclass(cls, Base)
    assert (cls.__name__, cls.__qualname__, cls.__module__) == (Base.__name__, Base.__qualname__, Base.__module__)
    assert str(type(cls())) == str(type(Base()))


def test_metaclass_is_kept():
    class Meta(type):
        pass

    class Base(metaclass=Meta):
        pass

    assert type(tape.wrap_class(Base, "p_")) is Meta


def test_failures_cache_nothing():
    class Base:
        pass

    with pytest.raises(TypeError):
        tape.wrap_class(Base, 5)
    assert Base not in tape._orig_to_wrapper
    with pytest.raises(TypeError):
        tape.wrap_class(bool, "x_")  # bool cannot be subclassed
    assert tape.wrap_class(Base, "ok_").__name__ == "ok_Base"
