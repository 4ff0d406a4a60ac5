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
