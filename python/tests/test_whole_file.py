"""A file written whole or not at all (zeb_package.whole_file): it replaces
what was there with a new file's permissions, and a write that fails leaves
the old file as it was and no temporary file behind."""
import os

import pytest

from zeb_package import html_page, whole_file


def test_a_file_replaced_whole_with_a_new_files_permissions(tmp_path):
    path = tmp_path / "page.html"
    path.write_text("old")
    os.chmod(path, 0o600)
    mask = os.umask(0o027)
    try:
        whole_file.write_text(str(path), "new \u00b5s")
    finally:
        os.umask(mask)
    assert path.read_text(encoding="utf-8") == "new \u00b5s" and os.listdir(tmp_path) == ["page.html"]
    assert os.stat(path).st_mode & 0o777 == 0o640


@pytest.mark.parametrize("text, folder, error", [
    ("\ud800", ".", UnicodeEncodeError),             # fails while writing
    ("fine", "gone", FileNotFoundError),             # no folder to write in
], ids=["a failed write", "a missing folder"])
def test_a_failed_write_leaves_the_old_file_and_nothing_else(tmp_path, text, folder, error):
    path = tmp_path / "page.html"
    path.write_text("old")
    with pytest.raises(error):
        whole_file.write_text(str(tmp_path / folder / "page.html"), text)
    assert path.read_text() == "old" and os.listdir(tmp_path) == ["page.html"]


def test_names_from_the_input_are_text_in_a_page():
    cases = [('<b class="x">k2</b>', "&lt;b class=&quot;x&quot;&gt;k2&lt;/b&gt;"),
             ("it's & co", "it&#x27;s &amp; co"),
             ("bell\x07", "bell\\x07"),
             ("byte\udcff", "byte\\xff"),          # a file name's byte that was not UTF-8
             ("half\ud800", "half\ufffd")]
    for name, shown in cases:
        assert html_page.escaped(name) == shown, name
    assert html_page.grouped("1234567.5") == '1<span class="g">234</span><span class="g">567</span>.5'
    assert html_page.grouped("+12.74") == "+12.74" and html_page.grouped("-") == "-"
    assert html_page.grouped("<1000>") == '&lt;1<span class="g">000</span>&gt;'
