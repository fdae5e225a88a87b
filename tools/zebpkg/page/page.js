"use strict";
// Sorts a table by a column when its heading is clicked (or Enter/Space on
// it): numbers as numbers (whole ones exactly, past 2^53), other cells as
// text; numbers largest first, text A to Z, then each click reverses.
(function () {
  const whole = /^-?\d+$/;
  function valueOf(row, column) {
    const cell = row.cells[column];
    return cell.dataset.v !== undefined ? cell.dataset.v : cell.textContent;
  }
  function compare(a, b, numeric) {
    if (!numeric) return a < b ? -1 : a > b ? 1 : 0;
    if (a === "" || b === "") return a === b ? 0 : a === "" ? -1 : 1;  // missing values sort below every number
    if (whole.test(a) && whole.test(b)) {
      const x = BigInt(a), y = BigInt(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    return Number(a) - Number(b);
  }
  for (const table of document.querySelectorAll("table.sortable")) {
    const heads = table.tHead.rows[0].cells;
    for (let column = 0; column < heads.length; column++) {
      const head = heads[column];
      head.tabIndex = 0;
      const sort = function () {
        const body = table.tBodies[0];
        const rows = Array.from(body.rows);
        const values = rows.map(function (row) { return valueOf(row, column); });
        const numeric = values.every(function (v) { return v === "" || (v.trim() !== "" && !isNaN(Number(v))); });
        const current = head.getAttribute("aria-sort");
        const descending = current ? current === "ascending" : numeric;
        const order = rows.map(function (row, i) { return i; });
        order.sort(function (i, j) {
          const c = compare(values[i], values[j], numeric);
          return (descending ? -c : c) || i - j;
        });
        for (const other of heads) other.removeAttribute("aria-sort");
        head.setAttribute("aria-sort", descending ? "descending" : "ascending");
        for (const i of order) body.appendChild(rows[i]);
      };
      head.addEventListener("click", sort);
      head.addEventListener("keydown", function (event) {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          sort();
        }
      });
    }
  }
})();
