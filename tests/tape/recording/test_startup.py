def test_state_right_after_import(py, tmp_path):
    out = py("""
        from zut_instr import tape
        print(list(tape._traces), tape._trace is tape._traces["<main>"], tape._pc, tape.depth_wrap, tape.output)
        print(tape.inference_min_length, tape.inference_min_ratio, tape._cobj_to_names, tape._name_to_cobjs)
        print(list(tape._binop_names.items()))
        print(tape._unop_names)
        print(tape._traces["<main>"].max_length, len(tape._traces["<main>"]))
        print(tape.ZUTJSONEncoder.__module__, tape.Trace.__module__, tape.ZUTJSONEncoder.__mro__[1])
        print(tape.logging.__name__, tape.zut_config.__name__, tape.lambda_src.__name__, tape.mp.__name__)
    """, cwd=tmp_path, hashseed=0).stdout
    lines = out.splitlines()
    assert lines[0] == "['<main>'] True 0 0 {}"
    assert lines[1] == "3 0.1 {} {}"
    binops = eval(lines[2])
    assert len(binops) == 21
    assert binops[:3] == [("+", "add"), ("-", "sub"), ("*", "mul")]
    assert binops[-2:] == [("in", "contains"), ("is", "is")]
    assert lines[3] == "{'+': 'pos', '-': 'neg', '~': 'invert'}"
    assert lines[4] == "0 0"
    assert lines[5] == "zut_instr.tape zut_instr.tape <class 'json.encoder.JSONEncoder'>"
    assert lines[6] == "zut_instr.zut_logging zut_instr.zut_config lambda_src multiprocessing"


def test_main_trace_bound_is_read_at_import(py, tmp_path):
    out = py("""
        from zut_instr import zut_config
        zut_config.ZUT_TRACE_SIZE = 2
        from zut_instr import tape
        zut_config.ZUT_TRACE_SIZE = 7
        print(tape.trace().max_length, tape.Trace().max_length)
    """, cwd=tmp_path, hashseed=0).stdout
    assert out.split() == ["2", "7"]


def test_start_up_defines_the_core_in_order(py, tmp_path):
    out = py("""
        from zut_instr import tape
        print(" ".join(k for k in vars(tape) if not k.startswith("__")))
    """, cwd=tmp_path, hashseed=0).stdout
    names = out.split()
    expected = ["os", "json", "sys", "itertools", "inspect", "types", "timeout_decorator", "weakref",
                "traceback", "re", "logging", "zut_config", "lambda_src", "np", "pd", "ZUTJSONEncoder",
                "output", "add_output", "setoutput", "depth_wrap", "without_instr", "write", "dumps",
                "Trace", "_traces", "_trace", "add_trace", "remove_trace", "dump", "trace", "clear_trace",
                "COLUMN_TYPES", "TABLE_TYPES", "ARRAY_TYPES", "_pc", "incr_counter", "enccol", "encobj",
                "write_metadata", "write_lineno", "write_ini", "write_get", "write_set", "write_call",
                "write_call_with_argdic", "expand_var_positional", "bind_args", "split_args_kwargs",
                "update_argdic", "dump_exception"]
    assert names[:len(expected)] == expected


def test_functions_have_their_signatures():
    import inspect

    from zut_instr import tape

    expected = {
        "add_output": "(path=None, key=None)", "setoutput": "(path=None)", "without_instr": "(f, /)",
        "write": "(text, **kwargs)", "dumps": "(jobj)", "add_trace": "(key)", "remove_trace": "(key)",
        "dump": "(jobj)", "trace": "(key=None)", "clear_trace": "(key=None)", "incr_counter": "()",
        "enccol": "(col)", "encobj": "(obj, obj_repr=None, use_name=True)", "write_metadata": "(metadata)",
        "write_lineno": "(lineno)", "write_ini": "(names, obj)", "write_get": "(name, obj, tblobj)",
        "write_set": "(name, obj, tblobj)",
        "write_call": "(fname, ics=None, ocs=None, ios=None, oos=None, ios_repr=None, use_name=True)",
        "write_call_with_argdic": "(fname, argdic, ics, ocs, ios, oos, ios_repr, use_name=True)",
        "expand_var_positional": "(binding, sig)", "bind_args": "(func, /, *args, **kwargs)",
        "split_args_kwargs": "(argnames)", "update_argdic": "(argdic, args_var, kwargs_var)",
        "dump_exception": "(exc)",
    }
    assert {name: str(inspect.signature(getattr(tape, name))) for name in expected} == expected
    assert str(inspect.signature(tape.Trace().peek)) == "(index=0)"
    assert str(inspect.signature(tape.ZUTJSONEncoder().default)) == "(obj)"
    for name in expected:
        assert getattr(tape, name).__module__ == "zut_instr.tape"
