"""zebpkg report's pages in a real browser, headless Chromium driven by
Selenium: they load from disk with no console error and no request but for
the file itself, the security policy is in force, the pictures show their
known colours where they belong, a click on a heading sorts its table, and the
numbers read off the page equal the commands' JSON."""

from selenium.webdriver.common.by import By

from page_parts import document, png_pixels, same, zebpkg

COMPUTE, SYNCHRONIZATION = (0x54, 0xa2, 0x4b), (0xf5, 0x85, 0x18)
CODE, DATA, FIRST_BINDING, FREE = (0x3b, 0x4f, 0x8c), (0x9f, 0xb7, 0xc9), (0xe1, 0x57, 0x59), (0xf2, 0xf2, 0xf2)


def open_page(browser, tmp_path, *args):
    out = tmp_path / "page.html"
    zebpkg("report", *args, "-o", out)
    browser.execute_cdp_cmd("Network.enable", {})
    browser.get(out.as_uri())
    return out


def assert_quiet(browser, page):
    errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    assert errors == []
    import json
    requested = [json.loads(entry["message"])["message"] for entry in browser.get_log("performance")]
    # What the page asked for (Chromium's own pages, its new tab among them, ask for theirs).
    urls = [m["params"]["request"]["url"] for m in requested
            if m["method"] == "Network.requestWillBeSent" and m["params"].get("documentURL") == page.as_uri()]
    assert page.as_uri() in urls and all(url == page.as_uri() or url.startswith("data:") for url in urls), urls
    assert browser.execute_script("return performance.getEntriesByType('resource').length") == 0


def refuses_an_outside_image(browser):
    """Whether the open page's policy forbids what no page needs: an image from elsewhere."""
    refused = browser.execute_async_script(
        "const done = arguments[0];"
        "document.addEventListener('securitypolicyviolation', e => done(e.violatedDirective));"
        "const img = document.createElement('img'); img.src = 'http://127.0.0.1:9/x.png';"
        "document.body.appendChild(img);")
    return refused == "img-src"


def picture(browser, alt):
    image = browser.find_element(By.CSS_SELECTOR, f"img[alt='{alt}']")
    assert image.get_property("naturalWidth") == image.size["width"] - 2  # shown at its own size, in a border
    width, height, rows = png_pixels(image.screenshot_as_png)
    return lambda x, y: rows[y + 1][x + 1]


def column_values(browser, table, name):
    return browser.execute_script(
        "const t = document.getElementById(arguments[0]);"
        "const i = Array.from(t.tHead.rows[0].cells).findIndex(c => c.dataset.name === arguments[1]);"
        "return Array.from(t.tBodies[0].rows, r => r.cells[i].dataset.v);", table, name)


def test_a_runs_page_in_chromium(browser, tmp_path, run):
    page = open_page(browser, tmp_path, run)
    assert_quiet(browser, page)
    assert refuses_an_outside_image(browser)
    assert all("127.0.0.1:9" in entry["message"] for entry in browser.get_log("browser"))  # said, and only that

    # The heatmap: 16 tiles of 16 pixels, time across 1200 columns from the run's start. Tile 5 computes
    # well past the others' arrival at the first barrier (cycle 2500), where tile 0 already waits.
    info = document("profile", "info", run)
    at = picture(browser, "heatmap of every tile over the run")
    x = 90 + int(2500 / info["span_cycles"] * 1200)
    assert at(x, 36 + 5 * 16 + 8) == COMPUTE
    assert at(x, 36 + 0 * 16 + 8) == SYNCHRONIZATION

    # Sorting: numbers largest first, then the other way; text A to Z.
    head = browser.find_element(By.CSS_SELECTOR, "#kernel-summary th[data-name='total_cycles']")
    head.click()
    totals = [int(v) for v in column_values(browser, "kernel-summary", "total_cycles")]
    assert totals == sorted(totals, reverse=True) and totals != sorted(totals)
    head.click()
    assert [int(v) for v in column_values(browser, "kernel-summary", "total_cycles")] == sorted(totals)
    browser.find_element(By.CSS_SELECTOR, "#kernel-summary th[data-name='key']").click()
    keys = column_values(browser, "kernel-summary", "key")
    assert keys == sorted(keys)

    # What the page shows equals the command's JSON.
    rows = document("profile", "summary", run, "--by", "kind")["rows"]
    for name in ("key", "count", "total_cycles", "p50_cycles", "p95_cycles", "p99_cycles", "share_percent"):
        shown = column_values(browser, "kinds", name)
        assert len(shown) == len(rows) and all(same(r[name], v) for r, v in zip(rows, shown)), name
    assert not browser.get_log("browser")

    printed = browser.execute_cdp_cmd("Page.printToPDF", {})
    import base64
    assert base64.b64decode(printed["data"])[:5] == b"%PDF-"


def test_a_packages_page_in_chromium(browser, tmp_path, package):
    page = open_page(browser, tmp_path, package)
    assert_quiet(browser, page)
    # 8 tiles of 16 pixels, 512 bytes a column: code over 0x2000 bytes, then tile t's slice of the weight
    # over 0x1000 * (t + 1), then data.
    at = picture(browser, "memory map of every tile")
    for column, colour in ((0, CODE), (15, CODE), (16, FIRST_BINDING), (23, FIRST_BINDING), (24, DATA),
                           (47, DATA), (48, FREE)):
        assert at(90 + column, 36 + 8) == colour, column
    assert at(90 + 30, 36 + 2 * 16 + 8) == FIRST_BINDING  # tile 2's slice reaches 0x5000 (column 40)
    sizes = document("info", "--sizes", package)["tiles"]
    assert [int(v) for v in column_values(browser, "tile-sizes", "memory_bytes")] == [t["memory_bytes"] for t in sizes]


def test_a_comparison_page_in_chromium(browser, tmp_path, run, baseline):
    out = tmp_path / "page.html"
    done = zebpkg("report", run, "--baseline", baseline, "--fail-above", "1", "-o", out, check=False)
    assert done.returncode == 1
    browser.execute_cdp_cmd("Network.enable", {})
    browser.get(out.as_uri())
    assert_quiet(browser, out)
    assert browser.find_element(By.CSS_SELECTOR, ".verdict.fail").text.startswith("fail: ")
    assert len(browser.find_elements(By.CSS_SELECTOR, "#diff-rows tr.over")) >= 1
    # Both heatmaps on one time scale: the same size.
    shown = [(i.get_property("naturalWidth"), i.get_property("naturalHeight"))
             for i in browser.find_elements(By.CSS_SELECTOR, "#heatmaps img")]
    assert len(shown) == 2 and shown[0] == shown[1]


def test_the_page_of_a_hundred_thousand_tiles_opens(browser, tmp_path):
    import zeb_package as zp
    from conftest import K
    tiles = [zp.TileProfile(physical_tile=t, samples=[zp.CycleSample(
        step=zp.ProfileStep(operation="op", kind=K.Compute, kernel=f"k{t % 3}"), start_cycle=0, end_cycle=100)])
        for t in range(100_000)]
    path = tmp_path / "wide.zprof"
    zp.ProfileReport(clock_hz=1_000_000_000, tiles=tiles).write_file(str(path))
    page = open_page(browser, tmp_path, path)
    assert_quiet(browser, page)
    assert browser.execute_script("return document.readyState") == "complete"
    assert len(column_values(browser, "busiest", "key")) == 10


def test_the_warnings_box_shows_first_in_its_own_style(browser, tmp_path):
    import zeb_package as zp
    from conftest import K
    # the second sample starts before the first: read as the counter wrapping, with a warning
    samples = [zp.CycleSample(step=zp.ProfileStep(local_index=i, operation="op", kind=K.Compute, kernel="k"),
                              start_cycle=a, end_cycle=b) for i, (a, b) in enumerate([(100, 200), (50, 60)])]
    path = tmp_path / "odd.zprof"
    zp.ProfileReport(clock_hz=1, tiles=[zp.TileProfile(physical_tile=0, samples=samples)]).write_file(str(path))
    page = open_page(browser, tmp_path, path)
    assert_quiet(browser, page)  # its style is the page's own: the policy let it apply
    box = browser.find_element(By.ID, "warnings")
    assert box.is_displayed() and "before the previous sample's start" in box.text
    assert box.location["y"] < browser.find_element(By.TAG_NAME, "nav").location["y"]
    shown = browser.execute_script("const s = getComputedStyle(arguments[0]); return [s.backgroundColor, "
                                   "s.borderLeftWidth];", box)
    assert shown == ["rgb(255, 244, 223)", "8px"]
