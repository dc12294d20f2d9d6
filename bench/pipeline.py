"""Cost of recording a realistic pandas and scikit-learn pipeline, as ratios
measured in one run.

The bench writes three CSV files of N rows (customers, orders, products) from a
fixed seed, then times one pipeline over them: read, merge, group-by aggregate,
fillna, derived columns, get_dummies, concat, train_test_split, StandardScaler
and LinearRegression.  Each run happens in a fresh interpreter, plain (without
the package) or instrumented (the tracking presets, zut_pandas and zut_sklearn
imported, the pipeline run inside a tracked trace).  Imports happen before the
timed part in both modes.  Each child reports the pipeline's time, the records
it left in the trace and its peak memory (ru_maxrss).

The two modes run in turns (plain, instrumented, plain, ...) after one
uncounted pair, so that a drift of the machine's speed touches both alike; each
pair gives one ratio instrumented/plain, and the median of those ratios is the
figure (all of them are printed, sorted, to show the spread).

A second part runs the pipeline several times in one process, clearing the
trace between runs, and prints the resident memory after each run: it shows
whether memory stays flat or grows with every run.

The last lines are the ratios instrumented/plain, time and peak memory, for
each size (goals at 100,000 rows: time <= 1.2, peak memory <= 1.5).

With --unkept, a third mode takes its turn in every round: instrumented, but
with tape's result-keeping limit set to 0, so that no result is held for
unique ids.  Its ratio to plain shows how much of the cost is the recording
itself and how much the memory that keeping results alive takes (every kept
result needs fresh pages instead of reusing freed ones).  It is a diagnosis
only: the package keeps results under its own configuration.

Options: --rows 10000,100000 limits the sizes; --runs sets the runs per mode
(at least five); --repeat sets the runs of the memory part (0 skips it);
--unkept adds the third mode.
"""
import argparse
import gc
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

# The settings that the tracking entry module assigns before anything else of
# the package is imported.
PRESETS = [
    ("ZUT_PANDAS_REDEFINE_OP", True),
    ("ZUT_NUMPY_REDEFINE_OP", True),
    ("ZUT_RECOVER_EXCEPTION", False),
    ("ZUT_USE_ACTUAL_DATA", True),
    ("ZUT_USE_ONLY_DUMMY_DF", False),
    ("ZUT_COLUMN_INFERENCE", False),
    ("ZUT_USE_REPR_ENCODING", False),
    ("ZUT_TRACK_COLUMNS_FROM_CSV", True),
    ("ZUT_CSV_FILE_LOOKUP", False),
    ("ZUT_IGNORE_PC", False),
]
SEED = 20240617
GOAL_ROWS = 100_000
TRACE_KEY = "bench.pipeline"


# ---- data

def write_data(folder, n):
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(SEED)
    n_customers = max(n // 10, 10)
    n_products = max(n // 100, 10)
    customers = pd.DataFrame({
        "customer_id": np.arange(n),
        "region": rng.choice(["north", "south", "east", "west", "centre"], n),
        "age": rng.integers(18, 90, n).astype(float),
        "income": rng.lognormal(10.5, 0.6, n).round(2),
        "segment": rng.choice(["retail", "business", "public"], n, p=[0.7, 0.25, 0.05]),
    })
    customers.loc[rng.random(n) < 0.05, "age"] = np.nan
    customers.loc[rng.random(n) < 0.08, "income"] = np.nan
    orders = pd.DataFrame({
        "order_id": np.arange(n),
        "customer_id": rng.integers(0, n_customers, n),
        "product_id": rng.integers(0, n_products, n),
        "quantity": rng.integers(1, 20, n),
        "discount": rng.choice([0.0, 0.05, 0.1, 0.2], n, p=[0.6, 0.2, 0.15, 0.05]),
    })
    orders.loc[rng.random(n) < 0.03, "discount"] = np.nan
    products = pd.DataFrame({
        "product_id": np.arange(n),
        "category": rng.choice(["food", "tools", "toys", "books", "garden", "sport"], n),
        "price": rng.gamma(2.0, 15.0, n).round(2),
        "weight": rng.gamma(1.5, 1.2, n).round(3),
    })
    products.loc[rng.random(n) < 0.04, "weight"] = np.nan
    customers.to_csv(os.path.join(folder, "customers.csv"), index=False)
    orders.to_csv(os.path.join(folder, "orders.csv"), index=False)
    products.to_csv(os.path.join(folder, "products.csv"), index=False)


# ---- the pipeline

def load_libraries():
    """Imports what the pipeline uses, so that its timing holds no import."""
    import numpy  # noqa: F401
    import pandas  # noqa: F401
    import sklearn.linear_model  # noqa: F401
    import sklearn.model_selection  # noqa: F401
    import sklearn.preprocessing  # noqa: F401


def pipeline(folder):
    import numpy as np
    import pandas as pd
    from sklearn.linear_model import LinearRegression
    from sklearn.model_selection import train_test_split
    from sklearn.preprocessing import StandardScaler

    customers = pd.read_csv(os.path.join(folder, "customers.csv"))
    orders = pd.read_csv(os.path.join(folder, "orders.csv"))
    products = pd.read_csv(os.path.join(folder, "products.csv"))

    df = orders.merge(customers, on="customer_id", how="left")
    df = df.merge(products, on="product_id", how="left")
    df["discount"] = df["discount"].fillna(0.0)
    df["amount"] = df["quantity"] * df["price"] * (1.0 - df["discount"])

    per_customer = df.groupby("customer_id").agg(
        n_orders=("order_id", "count"), spent=("amount", "sum"), mean_quantity=("quantity", "mean"))
    per_customer = per_customer.reset_index()
    per_category = df.groupby("category")["amount"].mean().rename("category_mean").reset_index()
    df = df.merge(per_customer, on="customer_id", how="left")
    df = df.merge(per_category, on="category", how="left")

    df["age"] = df["age"].fillna(df["age"].median())
    df["income"] = df["income"].fillna(df["income"].mean())
    df["weight"] = df["weight"].fillna(df["weight"].mean())
    df["log_income"] = np.log1p(df["income"])
    df["price_per_kg"] = df["price"] / (df["weight"] + 0.1)
    df["senior"] = (df["age"] >= 65).astype(int)
    df["share_of_spent"] = df["amount"] / df["spent"]
    df["above_category"] = df["amount"] - df["category_mean"]

    dummies = pd.get_dummies(df[["region", "segment", "category"]])
    numeric = df[["age", "log_income", "quantity", "discount", "price", "weight", "n_orders", "mean_quantity",
                  "price_per_kg", "senior", "share_of_spent", "category_mean"]]
    features = pd.concat([numeric, dummies], axis=1)
    target = df["above_category"]

    X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
    scaler = StandardScaler()
    X_train = scaler.fit_transform(X_train)
    X_test = scaler.transform(X_test)
    model = LinearRegression()
    model.fit(X_train, y_train)
    return model.score(X_test, y_test)


# ---- instrumentation

def instrument():
    """The package under the tracking presets; returns (tracking, tape)."""
    try:
        import zut_instr.tracking as tracking
    except ModuleNotFoundError as e:
        if e.name != "zut_instr.tracking":
            raise
        tracking = None
        from zut_instr import zut_config
        for name, value in PRESETS:
            setattr(zut_config, name, value)
    from zut_instr import tape, zut_pandas, zut_sklearn  # noqa: F401  (importing installs the hooks)
    return tracking, tape


def tracked_run(tracking, tape, folder):
    """One pipeline run inside a tracked trace: (seconds, records)."""
    if tracking is not None:
        tr = tracking.start()
        t = time.perf_counter()
        pipeline(folder)
        t = time.perf_counter() - t
        tracking.end(tr)
        return t, len(tr.trace)
    trace = tape.add_trace(TRACE_KEY)
    t = time.perf_counter()
    pipeline(folder)
    t = time.perf_counter() - t
    tape.remove_trace(TRACE_KEY)
    return t, len(trace)


def plain_run(folder):
    t = time.perf_counter()
    pipeline(folder)
    return time.perf_counter() - t, None


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # kilobytes on Linux


def resident_mb():
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20
    except OSError:
        return peak_mb()


# ---- child processes

def child(mode, folder, repeat):
    """Runs in a fresh interpreter; prints one JSON line."""
    if mode in ("instrumented", "unkept"):
        tracking, tape = instrument()
        if mode == "unkept":
            tape.set_max_resulting_objs(0)
        run = lambda: tracked_run(tracking, tape, folder)  # noqa: E731
    else:
        tracking = tape = None
        run = lambda: plain_run(folder)  # noqa: E731
    load_libraries()
    if repeat == 0:
        seconds, records = run()
        print(json.dumps({"seconds": seconds, "records": records, "peak_mb": peak_mb()}))
        return
    resident = []
    for _ in range(repeat):
        run()
        if tape is not None:
            tape.clear_trace()
        gc.collect()
        resident.append(resident_mb())
    print(json.dumps({"resident_mb": resident}))


def spawn(mode, folder, repeat=0):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZUT_")}
    cmd = [sys.executable, os.path.abspath(__file__), "--child", mode, "--data", folder, "--repeat", str(repeat)]
    proc = subprocess.run(cmd, env=env, cwd=folder, capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit(f"{mode} run failed:\n{proc.stderr[-4000:]}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def measure(folder, runs, unkept=False):
    """Plain and instrumented runs (and unkept ones, if asked) in turns after
    one uncounted round: medians and the ratio of each pair."""
    modes = ["plain", "instrumented"] + (["unkept"] if unkept else [])
    for mode in modes:
        spawn(mode, folder)
    got = {mode: [] for mode in modes}
    for _ in range(runs):
        for mode in modes:
            got[mode].append(spawn(mode, folder))
    plain, instr = got["plain"], got["instrumented"]

    def median(key, results):
        return statistics.median(r[key] for r in results)

    return {
        "plain_s": median("seconds", plain),
        "instr_s": median("seconds", instr),
        "records": instr[0]["records"],
        "plain_mb": median("peak_mb", plain),
        "instr_mb": median("peak_mb", instr),
        "ratios": sorted(i["seconds"] / p["seconds"] for p, i in zip(plain, instr)),
        "mb_ratios": sorted(i["peak_mb"] / p["peak_mb"] for p, i in zip(plain, instr)),
        "unkept_ratios": sorted(u["seconds"] / p["seconds"] for p, u in zip(plain, got.get("unkept", []))),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", default="10000,100000,1000000", help="comma-separated sizes")
    parser.add_argument("--runs", type=int, default=7, help="runs per mode and size (at least 5; the median counts)")
    parser.add_argument("--repeat", type=int, default=4, help="runs of the memory part at 100,000 rows")
    parser.add_argument("--unkept", action="store_true",
                        help="also time the instrumented pipeline with no result kept (a diagnosis)")
    parser.add_argument("--child", choices=["plain", "instrumented", "unkept"], help=argparse.SUPPRESS)
    parser.add_argument("--data", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.data, args.repeat)
        return
    if args.runs < 5:
        parser.error("--runs takes at least 5")

    sizes = [int(s) for s in args.rows.split(",") if s.strip()]
    rows = {}
    with tempfile.TemporaryDirectory(prefix="zut_bench_pipeline_") as root:
        folders = {}
        for n in sizes:
            folders[n] = os.path.join(root, str(n))
            os.mkdir(folders[n])
            write_data(folders[n], n)
        print(f"pipeline: medians of {args.runs} runs per mode, plain and instrumented in turns, "
              "each in a fresh interpreter")
        print(f"{'rows':>10} {'plain s':>9} {'instr s':>9} {'records':>8} {'plain MB':>9} {'instr MB':>9}  "
              "time ratio of each pair, sorted")
        for n in sizes:
            rows[n] = r = measure(folders[n], args.runs, args.unkept)
            print(f"{n:>10,} {r['plain_s']:>9.3f} {r['instr_s']:>9.3f} {r['records']:>8} "
                  f"{r['plain_mb']:>9.0f} {r['instr_mb']:>9.0f}  " + " ".join(f"{x:.2f}" for x in r["ratios"]),
                  flush=True)
            if r["unkept_ratios"]:
                print(f"{'':>59}unkept: " + " ".join(f"{x:.2f}" for x in r["unkept_ratios"]), flush=True)

        if args.repeat > 0:
            n = GOAL_ROWS if GOAL_ROWS in folders else sizes[0]
            print(f"\nresident memory after each of {args.repeat} runs in one process, {n:,} rows "
                  "(trace cleared between runs), MB:")
            for mode in ("plain", "instrumented"):
                resident = spawn(mode, folders[n], args.repeat)["resident_mb"]
                growth = (resident[-1] - resident[0]) / max(len(resident) - 1, 1)
                print(f"  {mode:<13} " + " ".join(f"{r:.0f}" for r in resident) + f"  (growth per run {growth:+.0f})")

    print()
    for n in sizes:
        r = rows[n]
        goal = " (goals <= 1.2 and <= 1.5)" if n == GOAL_ROWS else ""
        print(f"ratio at {n:,} rows: time instrumented/plain {statistics.median(r['ratios']):.2f} (median), "
              f"peak memory instrumented/plain {statistics.median(r['mb_ratios']):.2f}{goal}")
        if r["unkept_ratios"]:
            print(f"  without keeping results (diagnosis): time {statistics.median(r['unkept_ratios']):.2f} (median)")


if __name__ == "__main__":
    main()
