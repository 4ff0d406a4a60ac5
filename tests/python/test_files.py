"""The readers name the file and the line of what is wrong in one BadFile."""
import pytest

from hexapod.io import files

HEADER = "t_s,x_m,contact_r0"


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


@pytest.mark.parametrize("name, text, reader, line, what", [
    # the comment line counts: the bad value is on line 4
    ("number.csv", f"# total_mass_kg=2\n{HEADER}\n0.016,0,1\n0.032,x,1\n", files.read_state_log, 4,
     "x_m is 'x', not a number"),
    ("nan.csv", f"{HEADER}\n0.016,nan,1\n", files.read_state_log, 2, "x_m is not finite"),
    ("short.csv", f"{HEADER}\n0.016,0,1\n0.032,0\n", files.read_state_log, 3, "row 2 has 2 fields, the header 3"),
    ("summary.txt", "-" * 40 + "\nphase = 1 (60)\n t = 10.1, avSpeed = fast\n", files.read_summary, 3,
     "a speed line whose numbers are not numbers"),
    ("calls.csv", "pass,call,device,value\n1,wb_robot_init,,1\nx,wb_robot_step,,16\n", files.read_call_log, 3,
     "pass 'x' is not a whole number"),
])
def test_a_bad_line_is_named_with_file_and_line(tmp_path, name, text, reader, line, what):
    path = write(tmp_path, name, text)
    with pytest.raises(files.BadFile) as caught:
        log = reader(path)
        log.columns(["t_s", "x_m"])   # only a state log gets this far
    assert str(caught.value).startswith(f"{path}:{line}: {what}")
    assert "\n" not in str(caught.value)


@pytest.mark.parametrize("make, what", [
    (lambda d: str(d / "missing.csv"), "no such file"),
    (lambda d: str(d), "is a folder, not a state log"),
    (lambda d: write(d, "calls.csv", "pass,call,device,value\n"), "not a state log (no header with a t_s column)"),
    (lambda d: write(d, "cols.csv", f"{HEADER}\n"), "not a state log of this robot: no column y_m"),
])
def test_a_file_that_is_no_state_log_is_named(tmp_path, make, what):
    path = make(tmp_path)
    with pytest.raises(files.BadFile) as caught:
        files.read_state_log(path, ["t_s", "y_m"])
    assert str(caught.value) == f"{path}: {what}"


def test_state_log_settings_and_columns(tmp_path):
    path = write(tmp_path, "state.csv", f"# hexapod state log: total_mass_kg=2.5 step_s=0.016\n{HEADER}\n"
                 "0.016,0.5,1\n0.032,0.75,0\n")
    log = files.read_state_log(path, ["t_s"])
    assert log.settings == {"total_mass_kg": "2.5", "step_s": "0.016"}
    assert log.columns(["x_m", "contact_r0"]) == {"x_m": [0.5, 0.75], "contact_r0": [1.0, 0.0]}


def test_summary_blocks_keep_each_runs_speeds_apart(tmp_path):
    sep = "-" * 40
    path = write(tmp_path, "s.txt", f"left over\n{sep}\nphase = 1.0 (60)\n t = 11.6, avSpeed = 0.1\n"
                 f" t = 13.2, avSpeed = 0.2\n{sep}\nphase = 2.0 (120)\n t = 11.6, avSpeed = nan\n")
    blocks = files.read_summary(path)
    assert [b.params for b in blocks] == [["phase = 1.0 (60)"], ["phase = 2.0 (120)"]]
    assert blocks[0].speeds == [(11.6, 0.1), (13.2, 0.2)]
    assert len(blocks[1].speeds) == 1


def test_trace_complete_only_with_the_footer(tmp_path):
    assert files.trace_complete(write(tmp_path, "a.m", "A = [\n];\n" + files.TRACE_LAST_LINE + "\n"))
    assert not files.trace_complete(write(tmp_path, "b.m", "A = [\n0.016 1 2\n"))


# --- a gzip state log ---------------------------------------------------------

LOG_TEXT = f"# hexapod state log: total_mass_kg=2.5 step_s=0.016\n{HEADER}\n" + "".join(
    f"{0.016 * k:.3f},{0.01 * k},{k % 2}\n" for k in range(1, 400))


def gzipped(text):
    import gzip
    return gzip.compress(text.encode(), mtime=0)


def test_a_gzip_state_log_reads_as_the_plain_one(tmp_path):
    import numpy as np
    (tmp_path / "state.csv").write_text(LOG_TEXT)
    (tmp_path / "state.csv.gz").write_bytes(gzipped(LOG_TEXT))
    plain = files.read_state_columns(str(tmp_path / "state.csv"), ["t_s", "x_m"])
    packed = files.read_state_columns(str(tmp_path / "state.csv.gz"), ["t_s", "x_m"])
    assert plain[0] == packed[0] and plain[2] == packed[2]
    assert all((plain[1][n] == packed[1][n]).all() for n in ("t_s", "x_m"))
    assert files.read_state_log(str(tmp_path / "state.csv.gz")).rows == files.read_state_log(
        str(tmp_path / "state.csv")).rows
    # numpy reads it as it is, by its name
    table = np.loadtxt(tmp_path / "state.csv.gz", delimiter=",", skiprows=2)
    assert table.shape == (399, 3)


@pytest.mark.parametrize("make, what", [
    # a run killed before it closed its log: the stream has no end
    (lambda: gzipped(LOG_TEXT)[:-300], "its gzip stream is cut short"),
    (lambda: gzipped(LOG_TEXT)[:5], "its gzip stream is cut short"),
    (lambda: LOG_TEXT.encode(), "not a whole gzip stream (Error -3 while decompressing data: incorrect header check)"),
    # a flipped byte in the last block: the CRC of the trailer catches it
    (lambda: (lambda b: b[:-12] + bytes([b[-12] ^ 1]) + b[-11:])(gzipped(LOG_TEXT)), "not a whole gzip stream"),
    (lambda: gzipped(LOG_TEXT) + b"more", "holds more after its gzip stream: not a state log"),
    (lambda: gzipped(LOG_TEXT) + gzipped(LOG_TEXT), "holds more after its gzip stream: not a state log"),
], ids=["cut", "cut_in_the_header", "plain_text", "crc", "trailing_bytes", "two_streams"])
def test_a_bad_gzip_state_log_is_one_line_naming_the_file(tmp_path, make, what):
    path = tmp_path / "state.csv.gz"
    path.write_bytes(make())
    for reader in (files.read_state_log, lambda p: files.read_state_columns(p, ["t_s"])):
        with pytest.raises(files.BadFile) as caught:
            reader(str(path))
        assert str(caught.value).startswith(f"{path}: {what}") and "\n" not in str(caught.value)


def test_a_gzip_state_log_inflates_no_further_than_its_limit(tmp_path):
    # 64 MB of zeros in 64 KB: read whole, it would take the memory first
    path = tmp_path / "state.csv.gz"
    path.write_bytes(gzipped(LOG_TEXT + "0" * (64 << 20)))
    with pytest.raises(files.BadFile, match="inflates to more than 1048576 bytes"):
        files.open_state_log(path, max_bytes=1 << 20)


def test_pandas_reads_a_gzip_state_log_by_its_name(tmp_path):
    pd = pytest.importorskip("pandas")
    (tmp_path / "state.csv").write_text(LOG_TEXT)
    (tmp_path / "state.csv.gz").write_bytes(gzipped(LOG_TEXT))
    packed = pd.read_csv(tmp_path / "state.csv.gz", comment="#")
    assert packed.equals(pd.read_csv(tmp_path / "state.csv", comment="#")) and len(packed) == 399


# a table kept for the next reader is given once, and only for the file it
# was read from as it was then, read for the same columns: a page never
# shows another log's (or an earlier version's) numbers
@pytest.mark.parametrize("then, given", [
    (lambda path: None, True),
    (lambda path: open(path, "a").write("0.048,1.0,1\n"), False),    # the log written again
    (lambda path: files.kept_state_table(open(path, newline=""), ["t_s"]), False),   # taken already
], ids=["the same file", "rewritten", "taken once already"])
def test_a_kept_state_table_is_only_its_own_files(tmp_path, then, given):
    path = write(tmp_path, "state.csv", f"{HEADER}\n0.016,0.5,1\n0.032,0.75,0\n")
    with open(path, newline="") as f:
        table = files.read_state_table(path, ["t_s", "x_m"], stream=f, keep=True)
    then(path)
    with open(path, newline="") as f:
        assert (files.kept_state_table(f, ["t_s", "x_m"]) is table) == given
    files.read_state_table(path, ["t_s", "x_m"], keep=True)
    with open(path, newline="") as f:
        assert files.kept_state_table(f, ["t_s"]) is None   # other columns
    assert list(table.columns["x_m"]) == [0.5, 0.75] and table.header == HEADER.split(",")
