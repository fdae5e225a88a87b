"""The README's Python example runs as written."""
import os
import pathlib
import re
import subprocess
import sys

import zeb_package as zp

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def test_the_readme_example_runs(tmp_path):
    example = re.search(r"```python\n(.*?)```", README.read_text(), re.S).group(1)
    zp.Application.sample().write_file(tmp_path / "app.zpkg")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(zp.__file__)))
    result = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "0.1.0 1 b'\\x01\\x02\\x03\\x04'\n"
