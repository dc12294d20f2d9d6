"""Shows what zut_instr offers so far: the settings and the package logger's
configuration dump."""
import logging

logging.basicConfig(level=logging.INFO, format="%(name)s %(levelname)s %(message)s")
logging.getLogger("zut_instr").setLevel(logging.INFO)

from zut_instr import zut_config, zut_logging  # noqa: E402  (the import logs the dump)
from zut_instr import lambda_src, tape_func  # noqa: E402

print()
print("CONFIG:", zut_config.CONFIG)
print("a made-up value:", zut_config.random())
square = lambda x: x * x  # noqa: E731
print("lambda source:", lambda_src.lambda_src(square))
print("replacement registry:", sorted(tape_func.functions.functions))
zut_logging.info("demo finished")
