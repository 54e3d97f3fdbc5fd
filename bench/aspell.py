"""aspell as the benchmarks ask it: `aspell -a --sug-mode=normal` over lines,
its answer per line."""
import shutil
import subprocess
import sys


def check_lines(lines):
    """Per line of `lines`, what aspell says of each word it reads there, in
    order: (word, byte offset in the line, suggestions), with None for the
    suggestions of a word it knows. None when aspell is missing or fails."""
    if shutil.which("aspell") is None:
        return None
    # Each line escaped with ^, so that none is read as a command.
    text = "".join("^" + line + "\n" for line in lines)
    run = subprocess.run(["aspell", "-a", "--sug-mode=normal", "--lang=en", "--encoding=utf-8"],
                         input=text, capture_output=True, text=True, check=False)
    if run.returncode != 0:
        print("aspell failed: " + run.stderr.strip(), file=sys.stderr)
        return None
    # The version banner first; then each input line ends with an empty
    # line, after a line per word found in it ("*" known, "& WORD N OFFSET:
    # S, S, ..." suggestions, "# WORD OFFSET" none).
    answers, current = [], []
    for line in run.stdout.split("\n")[1:-1]:
        if line == "":
            answers.append(current)
            current = []
        elif line.startswith("*"):
            current.append((None, None, None))
        elif line.startswith("&"):
            head, suggestions = line.split(":", 1)
            _, word, _, offset = head.split()
            # The offset counts from the line, whose "^" is the first.
            current.append((word, int(offset) - 1, [s.strip() for s in suggestions.split(",")]))
    if len(answers) != len(lines):
        print("aspell answered %d of %d lines" % (len(answers), len(lines)), file=sys.stderr)
        return None
    return answers
