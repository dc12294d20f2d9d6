"""Type texts and encoded objects as the recording side writes them."""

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
