"""The lineage command: files, directories, standard input, formats and
failures."""

import json
import subprocess
import sys

import pytest

from conftest import analyse, run_on_terminal, subprocess_env
from test_report import LINE_LITERAL, LINE_T_A, report_lines

MODULE_KEYS = ("column_sort", "column_name", "column_alias", "column_table", "column_type",
               "table_db", "table_name", "table_alias")


def run_command(*args, stdin=None, cwd=None):
    return subprocess.run([sys.executable, "-m", "column_lineage", *args], input=stdin, capture_output=True,
                          text=True, timeout=120, cwd=cwd, env=subprocess_env())


def summary(files=1, statements=1, columns=0, unresolved=0, ambiguous=0, unsupported=0, skipped=0,
            failed=0):
    return (f"lineage: {files} files, {statements} statements, {columns} output columns, "
            f"{unresolved} unresolved, {ambiguous} ambiguous, {unsupported} unsupported, "
            f"{skipped} skipped statements, {failed} failed files")


class TestCommand:
    def test_single_file(self, tmp_path):
        query = tmp_path / "q.sql"
        query.write_text("SELECT `t`.`a` AS x, 1 AS one FROM db1.orders AS t", encoding="utf-8")
        result = run_command("--format", "report", str(query))
        assert result.returncode == 0, result.stderr
        assert report_lines(result.stdout) == [LINE_T_A, LINE_LITERAL]
        assert "==>" not in result.stdout
        assert result.stderr.splitlines() == [summary(columns=2)]

    def test_standard_input(self):
        result = run_command("--format", "report", "-", stdin="SELECT t.a AS x, 1 AS one FROM db1.orders AS t")
        assert report_lines(result.stdout) == [LINE_T_A, LINE_LITERAL]

    def test_directory_in_name_order_with_headings(self, tmp_path):
        (tmp_path / "b.sql").write_text("SELECT 2 AS two")
        (tmp_path / "a.sql").write_text("SELECT 1 AS one")
        (tmp_path / "notes.txt").write_text("not a query")
        result = run_command("--format", "report", str(tmp_path))
        assert result.returncode == 0, result.stderr
        headings = [line for line in result.stdout.splitlines() if line.startswith("==>")]
        assert headings == [f"==> {tmp_path / 'a.sql'} <==", f"==> {tmp_path / 'b.sql'} <=="]

    def test_json_lines_match_the_analysis(self, tmp_path):
        sql = "SELECT t.a AS 名称, MYFN(1) AS f, NULL AS n FROM db1.orders AS t"
        (tmp_path / "q.sql").write_text(sql, encoding="utf-8")
        result = run_command("--json", str(tmp_path / "q.sql"))
        assert result.returncode == 0, result.stderr
        assert "名称" in result.stdout  # not escaped
        documents = [json.loads(line) for line in result.stdout.splitlines()]
        assert [{key: d[key] for key in MODULE_KEYS if d[key] is not None} for d in documents] == \
            analyse(sql)
        assert {d["file"] for d in documents} == {str(tmp_path / "q.sql")}
        assert [d["position"] for d in documents] == [1, 2, 3]

    def test_bundled_example(self):
        result = run_command("--format", "report")
        assert result.returncode == 0, result.stderr
        lines = report_lines(result.stdout)
        assert len(lines) == 6
        assert lines[0].endswith("来源库名: sales, 来源表名: orders, 来源表别名: o")

    def test_failures_are_one_line_each_and_the_run_goes_on(self, tmp_path):
        (tmp_path / "1_ok.sql").write_text("SELECT t.a AS x, 1 AS one FROM db1.orders AS t")
        (tmp_path / "2_bad.sql").write_text("SELECT FROM WHERE (")
        (tmp_path / "3_unsupported.sql").write_text("SELECT 1 + 1 AS x FROM t")
        (tmp_path / "4_binary.sql").write_bytes(b"\xff\xfe")
        (tmp_path / "5_ok.sql").write_text("SELECT 7 AS seven")
        (tmp_path / "6_unterminated.sql").write_text("SELECT 'abc FROM t")
        # Deep enough to overflow the compiled parser's stack, were it parsed.
        (tmp_path / "7_deep.sql").write_text("SELECT " + "(" * 10000 + "1" + ")" * 10000)
        (tmp_path / "7_deep_case.sql").write_text(
            "SELECT " + "CASE WHEN 1 THEN " * 10000 + "1" + " END" * 10000)
        (tmp_path / "8_empty.sql").write_text("-- nothing here\n")
        (tmp_path / "9_ok.sql").write_text("SELECT 8 AS eight; CALL p(1); UPDATE t SET a = 1")
        result = run_command("--format", "report", str(tmp_path), str(tmp_path / "missing.sql"))
        assert result.returncode == 1
        errors = result.stderr.splitlines()
        assert errors == [
            f"lineage: {tmp_path / '2_bad.sql'}: statement 1: parse error at line 1, column 17: "
            + errors[0].split("column 17: ", 1)[-1],
            f"lineage: {tmp_path / '4_binary.sql'}: not UTF-8 text (invalid start byte at byte 0)",
            f"lineage: {tmp_path / '6_unterminated.sql'}: statement 1: token error: "
            + errors[2].split(": ")[-1],
            f"lineage: {tmp_path / '7_deep.sql'}: statement 1: too deeply nested to parse",
            f"lineage: {tmp_path / '7_deep_case.sql'}: statement 1: too deeply nested to parse",
            f"lineage: {tmp_path / '8_empty.sql'}: no SQL statement",
            f"lineage: {tmp_path / '9_ok.sql'}: statement 2: skipped: CALL runs procedure p: "
            "its statements are analysed where it is created",
            f"lineage: {tmp_path / 'missing.sql'}: cannot read: No such file or directory",
            summary(files=11, statements=10, columns=6, skipped=1, failed=7),
        ]
        assert "Alias(" not in result.stdout  # the analysis' own print stays out
        assert report_lines(result.stdout)[:2] == [LINE_T_A, LINE_LITERAL]
        assert len(report_lines(result.stdout)) == 6  # the UPDATE of 9_ok.sql gives one


    def test_piped_output_is_the_table_with_statements_moving_no_data_folded(self, tmp_path):
        sql = ("USE dw; SET @a = 1; SET @b = 2; INSERT INTO d (x) SELECT s.v FROM s;"
               "SELECT NOW() AS n, 1 + 1 AS two FROM dual;")
        result = run_command("-", stdin=sql)
        assert result.returncode == 0, result.stderr
        assert result.stdout.endswith("\n") and not result.stdout.endswith("\n\n")
        lines = result.stdout.splitlines()
        assert "statement 4: INSERT -> dw.d" in lines
        assert "3 statements moving no data: 2 SET, 1 USE (--verbose lists them)" in lines
        assert not any(line.startswith("statement 1") or line.startswith("?") for line in lines)
        verbose = run_command("--verbose", "-", stdin=sql).stdout.splitlines()
        assert "statement 2: SET: skipped (SET statement moves no data)" in verbose
        # the default database of unqualified tables, until a USE
        rows = [json.loads(line) for line in run_command(
            "--json", "--default-db", "stage", "-",
            stdin="INSERT INTO d (x) SELECT s.v FROM s; USE dw; INSERT INTO e (y) SELECT t.v FROM t"
        ).stdout.splitlines()]
        assert [(row["target_db"], row["table_db"], row["line"], row["transformation"])
                for row in rows] == [("stage", "stage", 1, "identity"), ("dw", "dw", 1, "identity")]

    def test_usage_error(self):
        result = run_command("--no-such-option")
        assert result.returncode == 2
        assert "usage: lineage" in result.stderr

    def test_empty_directory_is_reported(self, tmp_path):
        result = run_command(str(tmp_path))
        assert result.returncode == 1
        assert result.stderr.splitlines() == [
            f"lineage: {tmp_path}: no .sql files in this directory",
            summary(files=1, statements=0, failed=1)]


def test_progress_bar_goes_to_a_terminal_on_standard_error_only(tmp_path):
    for number in range(3):
        (tmp_path / f"q{number}.sql").write_text(f"SELECT t.a{number} FROM t AS t")
    result, shown = run_on_terminal(["--json", str(tmp_path)], "stderr")
    assert result.returncode == 0
    assert [json.loads(line)["column_name"] for line in result.stdout.splitlines()] == [
        "a0", "a1", "a2"]
    assert "file" in shown and "%" in shown


def run_shell(redirections, *args):
    """The command under bash, with standard streams redirected or closed."""
    command = " ".join([sys.executable, "-m", "column_lineage", *args, redirections])
    return subprocess.run(["bash", "-c", command], capture_output=True, text=True, timeout=120,
                          env=subprocess_env())


class TestStreams:
    @pytest.mark.parametrize("redirections, args, message", [
        ("<&-", ["-"], "lineage: <stdin>: standard input is closed"),
        (">&-", [], "lineage: standard output is closed"),
        ("> /dev/full", [], "lineage: cannot write the output: No space left on device"),
        ("> /dev/full", ["--json"], "lineage: cannot write the output: No space left on device"),
    ])
    def test_unusable_stream_is_one_line_and_a_failure(self, redirections, args, message):
        result = run_shell(redirections, *args)
        assert result.returncode == 1
        assert message in result.stderr.splitlines()
        assert "Traceback" not in result.stderr and "Exception ignored" not in result.stderr

    def test_standard_input_named_twice_is_a_usage_error(self):
        result = run_command("-", "-", stdin="SELECT t.a FROM t")
        assert (result.returncode, result.stdout) == (2, "")
        assert result.stderr.splitlines()[-1] == \
            "lineage: error: standard input (-) can be read only once"

    @pytest.mark.parametrize("url", ["jdbc:mysql://etl:s3cret@db.example/shop",
                                     "mysql+pymysql://etl:s3cret@db.example/shop"])
    def test_another_schemes_url_is_refused_without_its_password(self, url):
        result = run_command(url)
        assert result.returncode == 1
        assert "s3cret" not in result.stderr
        assert f"lineage: {url.replace('s3cret', '***')}: not a file, and not a mysql:// or " \
            "mariadb:// URL" in result.stderr.splitlines()

    def test_file_name_with_a_newline_prints_on_one_line(self, tmp_path):
        query = tmp_path / "two\nlines.sql"
        query.write_text("SELECT t.a FROM t")
        result = run_command("--json", str(query))
        assert result.returncode == 0, result.stderr
        assert json.loads(result.stdout)["file"] == str(tmp_path) + "/two\\nlines.sql"
        missing = run_command(str(tmp_path / "gone\n.sql"))
        assert missing.stderr.splitlines()[0] == (
            f"lineage: {tmp_path}/gone\\n.sql: cannot read: No such file or directory")

    def test_byte_order_mark_and_backticks_in_strings(self, tmp_path):
        query = tmp_path / "bom.sql"
        query.write_bytes("\ufeffSELECT 'a`b' AS s, t.`x y` FROM t".encode("utf-8"))
        result = run_command("--json", str(query))
        assert result.returncode == 0, result.stderr
        assert [json.loads(line)["column_name"] for line in result.stdout.splitlines()] == [
            "a`b", "x y"]

    def test_nul_byte_fails_that_file_only(self, tmp_path):
        (tmp_path / "a.sql").write_bytes(b"SELECT t.a\x00 FROM t")
        (tmp_path / "b.sql").write_text("SELECT t.b FROM t")
        result = run_command("--json", str(tmp_path))
        assert result.returncode == 1
        assert result.stderr.splitlines()[0] == f"lineage: {tmp_path / 'a.sql'}: NUL byte at line 1, column 11"
        assert [json.loads(line)["column_name"] for line in result.stdout.splitlines()] == ["b"]


class TestOptions:
    def test_schema_file_resolves_stars_and_unknown_schema_is_a_usage_error(self, tmp_path):
        schema = tmp_path / "schema.sql"
        schema.write_text("CREATE TABLE orders (id int, amount int);")
        result = run_command("--json", "--schema", str(schema), "-", stdin="SELECT * FROM orders o")
        assert result.returncode == 0, result.stderr
        assert [json.loads(line)["column_name"] for line in result.stdout.splitlines()] == [
            "id", "amount"]
        for bad in (tmp_path / "missing.sql", tmp_path / "schema.json"):
            if bad.name.endswith(".json"):
                bad.write_text("{not json")
            result = run_command("--schema", str(bad), "-", stdin="SELECT 1")
            assert result.returncode == 2 and f"schema {bad}" in result.stderr

    @pytest.mark.parametrize("sql, counts", [
        ("SELECT id FROM a JOIN b ON a.k = b.k", dict(columns=1, ambiguous=1)),
        ("SELECT g.v FROM UNNEST(t.arr) AS g(v)", dict(columns=1, unsupported=1)),
        ("SELECT d.nope FROM (SELECT t.a FROM t) AS d", dict(columns=1, unresolved=1)),
        ("CALL etl.load_day()", dict(skipped=1)),
        # a star into a column list: each target column, which only a schema would settle
        ("INSERT INTO dw.d (a, b) SELECT * FROM src.t", dict(columns=2, unresolved=2)),
    ])
    def test_strict_fails_on_anything_doubtful(self, sql, counts):
        plain, strict = run_command("-", stdin=sql), run_command("--strict", "-", stdin=sql)
        assert plain.returncode == 0 and strict.returncode == 1
        assert strict.stderr.splitlines()[-1] == summary(**counts)

    def test_strict_passes_a_clean_run_and_dialect_is_checked(self):
        assert run_command("--strict", "-", stdin="SELECT t.a FROM t").returncode == 0
        clean_etl = ("USE dw; SET @d = CURDATE(); LOCK TABLES d WRITE;"
                     "INSERT INTO d (a, b) VALUES (1, 'x'); SELECT NOW(), 1 + 1;"
                     "INSERT INTO d (a) SELECT s.a FROM src.s s; UNLOCK TABLES;")
        assert run_command("--strict", "-", stdin=clean_etl).returncode == 0
        result = run_command("--dialect", "nosuch", "-", stdin="SELECT 1")
        assert result.returncode == 2 and "unknown dialect 'nosuch'" in result.stderr
        postgres = run_command("--json", "--dialect", "postgres", "-",
                               stdin='SELECT t."Mixed" FROM s.t AS t')
        assert json.loads(postgres.stdout)["column_name"] == "Mixed"
