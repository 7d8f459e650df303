#!/usr/bin/python3
"""The monitor-code generator on a small tree of its own: direct calls,
wrappers with a fixed or a passed-on level, the utilities logger, the
network's integer levels, a table of initialisers, constants, texts built
from parts, and what it leaves out (tests, comments, declarations)."""

import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

GENERATOR = pathlib.Path(__file__).resolve().parent.parent / "generate_monitor_codes.py"

FIXTURE = {
    "measurement/engine/Direct.cpp": r'''
        // monitor().logWithLevel(VAZMonitorLevel::Error, 99999, "a comment is no call");
        void Direct::run() {
          monitor().logWithLevel(VAZMonitorLevel::ErrorMonitored, 23001, "Cannot start. Error", VAZLogContext(error));
          monitor_->logWithLevel(VAZMonitorLevel::Verbose, 23002,
                                 std::string("Version ") + version + " started");
          monitor()->logWithLevel(VAZMonitorLevel::Debug, 23003, "Two " "literals, \"quoted\" | piped");
          monitor().logWithLevel(level, 13000, name + platform::format(" is longer than %d", static_cast<int>(max)),
                                 contextOf(value));
          monitor().logWithLevel(VAZMonitorLevel::Warning, kShared, "Same words");
          monitor().logWithLevel(VAZMonitorLevel::Warning, 23005, "Same words");
        }
        ''',
    "measurement/engine/Direct.h": r'''
        inline constexpr std::int64_t kShared = 23004;
        void logWithLevel(VAZMonitorLevel level, std::int64_t messageCode, std::string_view message);
        ''',
    "measurement/engine/Wrappers.cpp": r'''
        namespace {
        void logError(std::int64_t code, const char* message) {
          VAZMeasurementLocator::monitor()->logWithLevel(VAZMonitorLevel::ErrorSilent, code, message);
        }
        void log(VAZMonitorLevel level, std::int64_t code, std::string_view text, VAZLogContexts contexts = {}) {
          monitor().logWithLevel(level, code, text, contexts);
        }
        void warn(std::int64_t code, const std::string& text) {
          VULLogWarning(kVULDefaultService, false, VULMessageCode(code), text);
        }
        }  // namespace
        void Wrappers::run() {
          logError(7000, "Failed to read");
          log(VAZMonitorLevel::Notice, 7001, "Noticed");
          warn(41000, "Cannot store. Value " + value.description());
          VULLogError(kVULDefaultService, false, VULMessageCode(41001), "Cannot sync");
          const Removal removals[] = {
              {"_sid", 23177, "Failed to remove the session ID"},
              {"_sno", 23178, "Failed to remove " "the session number"},
          };
          for (const Removal& removal : removals) {
            monitor_->logWithLevel(VAZMonitorLevel::ErrorSilent, removal.code, removal.message);
          }
          monitor_->logWithLevel(VAZMonitorLevel::Error, somewhere.code, "Chosen elsewhere");
        }
        ''',
    "measurement/storage/Network.cpp": r'''
        struct Shared {
          void log(int level, std::int64_t code, const std::string& message, const VAZLogContexts& contexts) {
            if (delegate) delegate->VULNetwork_logWithLevel(level, code, message, contexts);
          }
        };
        void Network::send() { shared_->log(7, 0, request.method + " " + request.url, {}); }
        ''',
    "measurement/storage/Delegate.cpp": r'''
        void Delegate::VULNetwork_logWithLevel(int level, std::int64_t messageCode, const std::string& message,
                                               const VAZLogContexts& contexts) {
          VAZMonitorLevel mapped = VAZMonitorLevel::Warning;
          switch (level) {
            case 3: mapped = VAZMonitorLevel::ErrorMonitored; break;
            case 7: mapped = VAZMonitorLevel::Debug; break;
            default: break;
          }
          monitor().logWithLevel(mapped, messageCode, message, contexts);
        }
        ''',
    "measurement/storage/tests/Ignored.cpp": r'''
        TEST(X, Y) { monitor().logWithLevel(VAZMonitorLevel::Error, 88888, "tests are not read"); }
        ''',
    "tracker/Elsewhere.cpp": r'''
        void f() { monitor().logWithLevel(VAZMonitorLevel::Error, 77777, "only the measurement folders"); }
        ''',
}

EXPECTED_ROWS = [
    "| 0 | Debug | {request.method} {request.url} | `measurement/storage/Network.cpp` |",
    "| 7000 | ErrorSilent | Failed to read | `measurement/engine/Wrappers.cpp` |",
    "| 7001 | Notice | Noticed | `measurement/engine/Wrappers.cpp` |",
    "| 13000 | {level} | {name} is longer than %d | `measurement/engine/Direct.cpp` |",
    "| 23001 | ErrorMonitored | Cannot start. Error | `measurement/engine/Direct.cpp` |",
    "| 23002 | Verbose | Version {version} started | `measurement/engine/Direct.cpp` |",
    '| 23003 | Debug | Two literals, "quoted" \\| piped | `measurement/engine/Direct.cpp` |',
    "| 23004 | Warning | Same words | `measurement/engine/Direct.cpp` |",
    "| 23005 | Warning | Same words | `measurement/engine/Direct.cpp` |",
    "| 23177 | ErrorSilent | Failed to remove the session ID | `measurement/engine/Wrappers.cpp` |",
    "| 23178 | ErrorSilent | Failed to remove the session number | `measurement/engine/Wrappers.cpp` |",
    "| 41000 | Warning (utilities logger) | Cannot store. Value {value.description()} | `measurement/engine/Wrappers.cpp` |",
    "| 41001 | Error (utilities logger) | Cannot sync | `measurement/engine/Wrappers.cpp` |",
]


class GeneratorTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.folder.name)
        for name, content in FIXTURE.items():
            path = self.root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(textwrap.dedent(content))
        self.out = self.root / "docs/monitor-codes.md"

    def tearDown(self):
        self.folder.cleanup()

    def run_generator(self, *extra):
        return subprocess.run([sys.executable, str(GENERATOR), "--root", str(self.root), *extra],
                              capture_output=True, text=True)

    def test_the_table_lists_every_code_with_its_level_text_and_file(self):
        self.assertEqual(self.run_generator().returncode, 0)
        lines = self.out.read_text().splitlines()
        rows = [line for line in lines if line.startswith("| ") and not line.startswith(("| code", "| ---"))]
        self.assertEqual(rows, EXPECTED_ROWS)
        notes = lines[lines.index("## Texts shared by several codes"):]
        self.assertIn("- Same words: 23004, 23005", notes)
        self.assertEqual(lines[lines.index("## Calls whose code is chosen at run time") + 2:],
                         ["- `measurement/engine/Wrappers.cpp`: logWithLevel(somewhere.code)"])

    def test_check_passes_on_a_fresh_file_and_fails_on_a_stale_one(self):
        self.assertEqual(self.run_generator().returncode, 0)
        self.assertEqual(self.run_generator("--check").returncode, 0)
        source = self.root / "measurement/engine/Direct.cpp"
        source.write_text(source.read_text().replace("23005", "23006"))
        stale = self.run_generator("--check")
        self.assertEqual(stale.returncode, 1)
        self.assertIn("is stale", stale.stdout)
        self.assertIn("python3 measurement/storage/generate_monitor_codes.py", stale.stdout)
        self.out.unlink()
        self.assertEqual(self.run_generator("--check").returncode, 1)

    def test_the_output_does_not_depend_on_the_order_files_are_read_in(self):
        self.assertEqual(self.run_generator().returncode, 0)
        first = self.out.read_text()
        (self.root / "measurement/engine/Direct.cpp").touch()
        self.assertEqual(self.run_generator().returncode, 0)
        self.assertEqual(self.out.read_text(), first)


if __name__ == "__main__":
    unittest.main()
