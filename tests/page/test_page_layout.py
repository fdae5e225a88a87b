"""How the pages read in headless Chromium: the verdict comes first, no table
is wider than the page at common widths (a 300-character kernel name
included) nor when printed on A4, and numbers show their thousands while a
copy of the text reads the exact value."""
import base64

import pytest
from selenium.webdriver.common.by import By

from conftest import layered_run
from page_parts import zebpkg

LONG_KERNEL = "fused_attention_" + "x" * 284  # 300 characters
# A4 less the page's 12 mm margins, in CSS pixels (96 to the inch).
A4_PRINTED_WIDTH = round((210 - 2 * 12) / 25.4 * 96)

# What sticks out: tables past the viewport's right edge, boxes that scroll
# sideways, and the document itself when wider than the viewport.
WIDER_THAN_THE_PAGE = """
const limit = document.documentElement.clientWidth, wide = [];
for (const t of document.querySelectorAll('table')) {
  const r = t.getBoundingClientRect();
  if (r.right > limit + 0.5) wide.push(`table ${t.id}: ${Math.round(r.right)} px of ${limit}`);
}
for (const box of document.querySelectorAll('.scroll, pre')) {
  if (box.scrollWidth > box.clientWidth + 1) wide.push(`scrolls: ${box.firstElementChild ? box.firstElementChild.id : 'pre'}`);
}
if (document.documentElement.scrollWidth > limit + 1) {
  const past = Array.from(document.querySelectorAll('body *'), e => [e, e.getBoundingClientRect().right])
    .filter(([e, right]) => right > limit + 1).slice(0, 3).map(([e, right]) => `${e.tagName}#${e.id} ${Math.round(right)}`);
  wide.push(`page: ${document.documentElement.scrollWidth} px (${past.join(', ')})`);
}
return wide;
"""


@pytest.fixture
def pages(tmp_path, package):
    # Names as compilers write them, and one far longer.
    kernels = ("fused_gemm_bias_relu", "softmax_over_heads", LONG_KERNEL)
    run = layered_run(tmp_path / "run.zprof", kernels=kernels, operation="encoder.layer3.attention")
    baseline = layered_run(tmp_path / "base.zprof", slow=1.0, kernels=kernels, operation="encoder.layer3.attention")
    made = {}
    for name, args in (("run", [run]), ("package", [package]), ("comparison", [run, "--baseline", baseline])):
        out = tmp_path / f"{name}.html"
        zebpkg("report", *args, "-o", out, check=False)
        made[name] = out
    return made


def viewport(browser, width, media="screen"):
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": width, "height": 900, "deviceScaleFactor": 1, "mobile": False})
    browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": media})


def test_no_table_is_wider_than_the_page(browser, pages):
    for name, path in pages.items():
        browser.get(path.as_uri())
        for width, media in ((1280, "screen"), (1920, "screen"), (A4_PRINTED_WIDTH, "print")):
            viewport(browser, width, media)
            assert browser.execute_script(WIDER_THAN_THE_PAGE) == [], (name, width, media)
        pdf = base64.b64decode(browser.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True})["data"])
        assert pdf.startswith(b"%PDF-"), name


def test_the_verdict_comes_first_and_long_names_are_cut(browser, pages):
    browser.get(pages["run"].as_uri())
    viewport(browser, 1280)
    sections = browser.find_elements(By.TAG_NAME, "section")
    assert sections[0].get_attribute("id") == "verdict"
    assert sections[0].location["y"] < 400  # on the first screen, under the title and the links
    lines = browser.find_element(By.ID, "verdict-lines").text
    assert "lost waiting at barriers" in lines and "most often last: tile 5" in lines and "critical path" in lines
    # The long kernel's cell is cut to its column, its whole name on hover and in the text.
    cell = browser.find_element(By.CSS_SELECTOR, f"#kernel-summary td[data-v='{LONG_KERNEL}']")
    assert cell.size["width"] < 500 and cell.get_attribute("title") == LONG_KERNEL
    assert cell.get_property("textContent") == LONG_KERNEL


def test_numbers_show_thousands_and_copy_exactly(browser, pages):
    browser.get(pages["run"].as_uri())
    cell = browser.find_element(By.CSS_SELECTOR, "#kinds td[data-name], #kinds tbody td.n:nth-child(3)")
    exact = cell.get_attribute("data-v")
    assert len(exact) >= 5  # a total of cycles: thousands to group
    shown = browser.execute_script(
        "const c = arguments[0]; return Array.from(c.querySelectorAll('.g'), g => getComputedStyle(g, '::before')"
        ".content);", cell)
    assert shown and all(mark == '","' for mark in shown)
    assert cell.get_property("textContent") == exact  # what a copy of the text gives
    head = browser.find_element(By.CSS_SELECTOR, "#kinds th[data-name='p95_cycles']")
    assert head.text == "p95 (cycles)" and head.get_attribute("title") == "p95_cycles"
