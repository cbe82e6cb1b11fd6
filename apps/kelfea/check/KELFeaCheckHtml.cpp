// The HTML page of kelfea check: one file with its style, its script and its diagrams inside,
// that fetches nothing (its content security policy forbids it), so that it can be mailed,
// archived and opened anywhere.
#include <algorithm>
#include <cmath>

#include "KELFeaCheckOutputs.h"

namespace kelfea_check {
namespace {

// Replaces the five characters that HTML treats as markup, so that the result fits both between
// tags and inside a quoted attribute. It works in one pass over the input, so the ampersands it
// inserts are not escaped again: "a<b & c" becomes "a&lt;b &amp; c". Escaping a text twice would
// show the entities to the reader. Other bytes pass unchanged, which keeps UTF-8 sequences whole.
std::string HtmlEscaped(const std::string& iText) {
  std::string out;
  out.reserve(iText.size());
  for (const char c : iText) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The order in which the verdicts come by default: what needs the engineer first.
int VerdictRank(const Evaluation& iEvaluation) {
  // This test comes first because the failed flag counts only for a connection that was computed.
  // The ranks are 0 for failing, 1 for not computed and 2 for passing. They also go into the
  // verdict cells, where the script sorts by them, so a change here moves both orders.
  if (!iEvaluation.computed)
    return 1;
  return iEvaluation.failed != 0 ? 0 : 2;
}

// A number as a cell: its value for sorting, its text for reading. An unknown value is an
// empty cell that sorts last either way.
std::string NumberCell(bool iKnown, double iValue, const std::string& iText) {
  // A value that is known but not a number is left empty too. The script's key() turns the empty
  // data-v into null, and compare() places nulls before it applies the direction, which is why
  // they stay at the end when the order is reversed.
  if (!iKnown || std::isnan(iValue))
    return "<td data-v=\"\"></td>";
  // The sort key and the text are separate so that a cell can show a rounded value, or one in
  // another unit, and still sort by the value itself.
  return "<td data-v=\"" + Number(iValue) + "\">" + HtmlEscaped(iText) + "</td>";
}

// The title element stays open at the end of this piece: HtmlPage appends the title's text and
// kStyle then closes it, so the three must follow each other in that order. The policy allows
// inline style and script only, so a linked style sheet, image or font added to the page would be
// blocked by the browser.
constexpr const char* kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";

// The row colours depend on the verdict word, which HtmlPage writes as a class of the row, so
// fail, error and pass here must stay equal to the words Verdict gives. The arrows in the headings
// and beside the names follow aria-sort and aria-expanded, so the script has only to change those
// attributes.
constexpr const char* kStyle = R"(</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; margin-bottom: 0.2em; }
p { margin: 0.3em 0; }
.hint { color: #666; font-size: 0.9em; margin-bottom: 0.8em; }
table { border-collapse: collapse; }
th, td { padding: 0.3em 0.6em; border-bottom: 1px solid #ddd; text-align: right; white-space: nowrap; }
th { cursor: pointer; user-select: none; background: #f2f2f2; position: sticky; top: 0; white-space: normal; vertical-align: bottom; }
th:hover { background: #e6e6e6; }
th[aria-sort="ascending"]::after { content: " \25B2"; font-size: 0.8em; }
th[aria-sort="descending"]::after { content: " \25BC"; font-size: 0.8em; }
td.name, th.name, td.kind, th.kind { text-align: left; }
tr.connection { cursor: pointer; }
tr.connection:hover, tr.connection:focus { background: #f4f6ff; outline: none; }
tr.connection[aria-expanded="true"] td.name::before { content: "\25BE  "; }
tr.connection td.name::before { content: "\25B8  "; color: #888; }
td.verdict { font-weight: bold; text-align: center; }
tr.fail td.verdict { background: #f6cccc; color: #900; }
tr.error td.verdict { background: #f3e2b3; color: #744; }
tr.pass td.verdict { background: #d3efd3; color: #050; }
td.warnings { text-align: left; white-space: normal; min-width: 16em; font-size: 0.9em; color: #744; }
tr[data-warnings] td.warnings { background: #fbf3dc; }
#warnings { color: #744; }
tr.diagram td { text-align: left; background: #fff; padding: 0.5em 1em 1em; }
</style>
</head>
<body>
<h1>Pin and bolt connections</h1>
)";

// Sorting, opening a row and drawing its diagram: the same diagram as the SVG files of --plot,
// drawn from the row's ratios when the row is first opened, so that a page of many connections
// stays small.
constexpr const char* kScript = R"(<script>
(function () {
  'use strict';
  var NS = 'http://www.w3.org/2000/svg';
  var table = document.getElementById('connections');
  var body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells;
  var rows = Array.prototype.slice.call(body.querySelectorAll('tr.connection'));

  function key(row, column) {
    var cell = row.cells[column];
    if (cell.hasAttribute('data-v')) {
      var v = cell.getAttribute('data-v');
      return v === '' ? null : parseFloat(v);
    }
    return cell.textContent;
  }
  function compare(a, b, column, direction) {
    var ka = key(a, column), kb = key(b, column);
    if (ka === null || kb === null) {
      if (ka !== kb) return ka === null ? 1 : -1;
    } else if (typeof ka === 'number') {
      if (ka !== kb) return (ka < kb ? -1 : 1) * direction;
    } else {
      var c = ka.localeCompare(kb);
      if (c !== 0) return c * direction;
    }
    return a.sectionRowIndex - b.sectionRowIndex;
  }
  function sortBy(column) {
    var head = heads[column];
    var direction = head.getAttribute('aria-sort') === 'ascending' ? -1 : 1;
    for (var i = 0; i < heads.length; ++i) heads[i].removeAttribute('aria-sort');
    head.setAttribute('aria-sort', direction > 0 ? 'ascending' : 'descending');
    var order = rows.slice().sort(function (a, b) { return compare(a, b, column, direction); });
    var fragment = document.createDocumentFragment();
    order.forEach(function (row) {
      var diagram = row.nextElementSibling;
      fragment.appendChild(row);
      fragment.appendChild(diagram);
    });
    body.appendChild(fragment);
  }
  for (var c = 0; c < heads.length; ++c) {
    heads[c].addEventListener('click', sortBy.bind(null, c));
  }

  function el(name, attributes, text) {
    var e = document.createElementNS(NS, name);
    for (var a in attributes) e.setAttribute(a, attributes[a]);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function num(row, name) {
    var v = row.getAttribute('data-' + name);
    return v === null || v === '' ? null : parseFloat(v);
  }
  function tickStep(low, high) {
    var raw = (high - low) / 6;
    var magnitude = Math.pow(10, Math.floor(Math.log10(raw)));
    var norm = raw / magnitude;
    var mantissa = norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 2.5 ? 2.5 : norm <= 5 ? 5 : 10;
    var step = mantissa * magnitude;
    var decimals = Math.max(0, -Math.floor(Math.log10(step) + 1e-9)) + (mantissa === 2.5 ? 1 : 0);
    var ticks = [];
    for (var k = Math.ceil(low / step - 1e-9); k * step <= high + step * 1e-9; ++k) ticks.push(k === 0 ? 0 : k * step);
    return { ticks: ticks, decimals: decimals };
  }
  function draw(row) {
    var name = row.cells[1].textContent;
    var x = num(row, 'x'), y = num(row, 'y'), factor = num(row, 'f'), required = num(row, 'r');
    var applied = x !== null && y !== null;
    var scaled = applied && factor !== null;
    var reach = 10;
    function fits(px, py) { return isFinite(px) && isFinite(py) && Math.abs(px) <= reach && Math.abs(py) <= reach; }
    var x0 = 0, x1 = 1.2, y0 = 0, y1 = 1.2, notes = [];
    function include(px, py) { x0 = Math.min(x0, px * 1.1); x1 = Math.max(x1, px * 1.1); y0 = Math.min(y0, py * 1.1); y1 = Math.max(y1, py * 1.1); }
    var lx = scaled ? x * factor : 0, ly = scaled ? y * factor : 0;
    if (applied && fits(x, y)) include(x, y);
    if (scaled && fits(lx, ly)) include(lx, ly);
    if (applied && !fits(x, y)) notes.push('applied point off the chart: (' + x + ', ' + y + ')');
    if (scaled && !fits(lx, ly)) notes.push('point scaled by the factor of safety off the chart: (' + lx + ', ' + ly + ')');
    if (!applied) notes.push('load ratios not available');
    else if (factor === null) notes.push('factor of safety not computed');
    var w = 600, h = 600, left = 70, right = 30, top = 90, bottom = 60, pw = w - left - right, ph = h - top - bottom;
    function sx(v) { return left + (v - x0) / (x1 - x0) * pw; }
    function sy(v) { return top + ph - (v - y0) / (y1 - y0) * ph; }
    var svg = el('svg', { width: w, height: h, viewBox: '0 0 600 600', 'font-family': 'sans-serif', 'font-size': 12, role: 'img' });
    svg.appendChild(el('title', {}, name));
    var clip = 'plot-' + row.getAttribute('data-index');
    var defs = el('defs', {}), clipPath = el('clipPath', { id: clip });
    clipPath.appendChild(el('rect', { x: left, y: top, width: pw, height: ph }));
    defs.appendChild(clipPath);
    svg.appendChild(defs);
    var grid = el('g', { stroke: '#e4e4e4' }), ticks = el('g', {});
    var xt = tickStep(x0, x1), yt = tickStep(y0, y1);
    xt.ticks.forEach(function (t) {
      grid.appendChild(el('line', { x1: sx(t), y1: top, x2: sx(t), y2: top + ph }));
      ticks.appendChild(el('line', { x1: sx(t), y1: top + ph, x2: sx(t), y2: top + ph + 5, stroke: '#888' }));
      ticks.appendChild(el('text', { x: sx(t), y: top + ph + 18, 'text-anchor': 'middle' }, t === 0 ? '0' : t.toFixed(xt.decimals)));
    });
    yt.ticks.forEach(function (t) {
      grid.appendChild(el('line', { x1: left, y1: sy(t), x2: left + pw, y2: sy(t) }));
      ticks.appendChild(el('line', { x1: left - 5, y1: sy(t), x2: left, y2: sy(t), stroke: '#888' }));
      ticks.appendChild(el('text', { x: left - 8, y: sy(t) + 4, 'text-anchor': 'end' }, t === 0 ? '0' : t.toFixed(yt.decimals)));
    });
    svg.appendChild(grid);
    svg.appendChild(el('rect', { x: left, y: top, width: pw, height: ph, fill: 'none', stroke: '#888' }));
    svg.appendChild(ticks);
    svg.appendChild(el('line', { x1: sx(x0), y1: sy(0), x2: sx(x1), y2: sy(0), stroke: 'black' }));
    svg.appendChild(el('line', { x1: sx(0), y1: sy(y0), x2: sx(0), y2: sy(y1), stroke: 'black' }));
    svg.appendChild(el('text', { x: left + pw / 2, y: h - 16, 'text-anchor': 'middle' }, 'axial + bending ratio (Ra + Rb)'));
    svg.appendChild(el('text', { x: 20, y: top + ph / 2, 'text-anchor': 'middle', transform: 'rotate(-90 20 ' + (top + ph / 2) + ')' }, 'shear ratio (Rs)'));
    function curve(k, attributes) {
      [1, -1].forEach(function (sign) {
        if (sign < 0 && x0 >= 0) return;
        var d = '', steps = 240, high = Math.min(y1, 1 / k);
        for (var i = 0; i <= steps; ++i) {
          var v = y0 + (high - y0) * i / steps, kv = k * v;
          var u = sign * Math.sqrt(Math.max(0, 1 - kv * kv * kv)) / k;
          d += (i === 0 ? 'M' : ' L') + sx(u).toFixed(2) + ' ' + sy(v).toFixed(2);
        }
        attributes.d = d;
        attributes.fill = 'none';
        attributes['clip-path'] = 'url(#' + clip + ')';
        svg.appendChild(el('path', attributes));
      });
    }
    curve(1, { stroke: '#c00', 'stroke-width': 2 });
    var drawRequired = required !== null && isFinite(required) && required > 1e-12;
    if (drawRequired) curve(required, { stroke: '#e08000', 'stroke-width': 2, 'stroke-dasharray': '7 4' });
    if (applied && fits(x, y)) {
      if (scaled && fits(lx, ly)) {
        svg.appendChild(el('line', { x1: sx(0), y1: sy(0), x2: sx(lx), y2: sy(ly), stroke: '#06c', 'stroke-dasharray': '4 3' }));
        svg.appendChild(el('circle', { cx: sx(lx), cy: sy(ly), r: 5, fill: 'none', stroke: '#06c', 'stroke-width': 2 }));
      }
      svg.appendChild(el('circle', { cx: sx(x), cy: sy(y), r: 5, fill: '#06c' }));
    }
    svg.appendChild(el('text', { x: left, y: 24, 'font-size': 15, 'font-weight': 'bold' }, name));
    svg.appendChild(el('text', { x: left, y: 44 }, 'factor of safety ' + (factor === null ? 'not computed' : factor.toFixed(3)) +
        ', required ' + (required === null ? '' : required) + ': ' + row.querySelector('td.verdict').textContent));
    svg.appendChild(el('text', { x: left, y: 62, fill: '#c00' }, '\u2014 limit (Ra + Rb)\u00b2 + Rs\u00b3 = 1'));
    if (drawRequired) svg.appendChild(el('text', { x: left + pw / 2, y: 62, fill: '#e08000' }, '- - limit for the required factor ' + required));
    svg.appendChild(el('text', { x: left, y: 78, fill: '#06c' }, '\u25cf applied loads  \u25cb scaled by the factor of safety'));
    notes.forEach(function (note, i) {
      svg.appendChild(el('text', { x: left + pw - 4, y: top + 16 + 16 * i, 'text-anchor': 'end' }, note));
    });
    return svg;
  }
  function toggle(row) {
    var diagram = row.nextElementSibling;
    var cell = diagram.cells[0];
    if (!cell.firstChild) cell.appendChild(draw(row));
    diagram.hidden = !diagram.hidden;
    row.setAttribute('aria-expanded', diagram.hidden ? 'false' : 'true');
  }
  rows.forEach(function (row) {
    row.addEventListener('click', function () { toggle(row); });
    row.addEventListener('keydown', function (event) {
      if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); toggle(row); }
    });
  });
})();
</script>
)";

}  // namespace

// Builds the page by appending its pieces in document order: head, title, style, summary, table,
// script. The connections come by value because they are sorted here, which leaves the caller's
// order alone. With no connections the table keeps its heading and an empty body, which is enough
// for the script to run.
std::string HtmlPage(const std::string& iSource, const Tally& iTally,
                     std::vector<Evaluation> iConnections) {
  // Failing first, then those that could not be checked, then those that pass; the smallest
  // margin first within each, then the file's order.
  std::stable_sort(iConnections.begin(), iConnections.end(),
                   [](const Evaluation& a, const Evaluation& b) {
                     // Rank 1 is exactly the connections that were not computed, so two of equal
                     // rank are either both computed or both not. Those not computed therefore
                     // skip the factor tests and go by index. As an example, rank 2 with factor
                     // 1.6, rank 0 with 0.9, rank 1, and rank 0 with 0.4 come out as 0.4, 0.9, the
                     // uncomputed one, 1.6.
                     const int ra = VerdictRank(a), rb = VerdictRank(b);
                     if (ra != rb)
                       return ra < rb;
                     // A factor that is not a number sorts after every other.
                     const bool na = std::isnan(a.factor), nb = std::isnan(b.factor);
                     // Here exactly one factor is not a number, and a goes first when that one is
                     // b's. Without this step such a factor would compare as neither less nor
                     // greater than its neighbours, and the sort would lose the consistent
                     // ordering it requires. Two such factors fall through to the index.
                     if (a.computed && b.computed && na != nb)
                       return nb;
                     // The factors are compared as they stand; the required factor plays no part.
                     if (a.computed && b.computed && !na && !nb && a.factor != b.factor)
                       return a.factor < b.factor;
                     return a.index < b.index;
                   });
  std::string page = kHead;
  page += "kelfea check: " + HtmlEscaped(iSource);
  page += kStyle;
  // The source name is escaped because it can hold any character. The texts from Counts and
  // WarningCounts go in as they are, so they must stay free of markup characters.
  std::string summary = HtmlEscaped(iSource) + ": " + Counts(iTally);
  if (!iTally.unchecked.empty())
    summary += ", " + std::to_string(iTally.unchecked.size()) + " could not be checked";
  page += "<p id=\"summary\">" + summary + ".</p>\n";
  if (iTally.warnings != 0)
    page += "<p id=\"warnings\">" + WarningCounts(iTally) + ": the rows marked say which.</p>\n";
  page +=
      "<p class=\"hint\">Failing connections come first. Click a column heading to sort by it "
      "(again for the other way round), a connection for its interaction diagram.</p>\n";
  // The twelve headings must match the cells written below in number and order: the script sorts
  // by the position of the clicked heading, and draw() takes the connection's name from the second
  // cell. The verdict heading starts as ascending because the rows arrive sorted by rank, so a
  // first click on it reverses them. Rows with equal keys keep the order they have on the page at
  // that moment.
  page +=
      "<table id=\"connections\">\n<thead><tr><th>#</th><th class=\"name\">Connection</th>"
      "<th class=\"kind\">Pin or<br>bolt</th><th>Axial force<br>[N]</th><th>Shear force<br>[N]</th>"
      "<th>Bending moment<br>[N m]</th><th>Preload<br>[N]</th><th>Effective area<br>[mm&#178;]</th>"
      "<th>Factor of<br>safety</th><th>Required<br>factor</th>"
      "<th aria-sort=\"ascending\">Verdict</th><th class=\"warnings\">Warnings about<br>the "
      "input</th></tr></thead>\n<tbody>\n";
  // Each connection becomes a pair of rows, the data and then its diagram. The script reaches the
  // diagram as the next sibling and moves both together when it sorts, so nothing may be written
  // between them.
  for (const Evaluation& e : iConnections) {
    const ConnectionStrengthData& d = e.data;
    const bool applied = e.axial.known && e.bending.known && e.shear.known;
    const std::string verdict = Verdict(e);
    // data-warnings is left out when there are none, because the style tests only that it is
    // present and would colour the cell even for 0. The tabindex lets the row take the focus,
    // which the Enter and space keys need. data-index becomes part of the id of the diagram's clip
    // path, so it has to differ from row to row.
    page +=
        "<tr class=\"connection " + verdict + "\"" +
        (e.warnings.empty() ? "" : " data-warnings=\"" + std::to_string(e.warnings.size()) + "\"") +
        " tabindex=\"0\" aria-expanded=\"false\"" + " data-index=\"" + std::to_string(e.index) +
        "\"";
    // The point of the diagram: axial and bending ratios add up on the x axis, the shear ratio is
    // y. Ratios of 0.3, 0.2 and 0.5 give the point (0.5, 0.5), where 0.5² + 0.5³ = 0.375 lies
    // inside the limit of 1. If one ratio is unknown, both attributes are missing and the diagram
    // carries a note instead of a point. A coordinate beyond 10 either way is noted as off the
    // chart.
    if (applied)
      page += " data-x=\"" + Number(e.axial.value + e.bending.value) + "\" data-y=\"" +
              Number(e.shear.value) + "\"";
    // Without this attribute the script says that the factor was not computed and leaves out the
    // scaled point, which is the applied point multiplied by the factor.
    if (e.computed)
      page += " data-f=\"" + Number(e.factor) + "\"";
    // The script draws a second, dashed limit for this factor, shrunk so that loads on it reach
    // the real limit when multiplied by the factor. For a required factor of 2 it meets both axes
    // at 0.5. A value of 1e-12 or less gets no such curve, since the curve divides by it.
    page += " data-r=\"" + Number(d.saftyFactor) + "\">";
    page += NumberCell(true, static_cast<double>(e.index), std::to_string(e.index));
    // This cell and the next have no data-v, so the script sorts them as text. The name comes from
    // the input and must be escaped.
    page += "<td class=\"name\">" + HtmlEscaped(d.connectName.str()) + "</td>";
    // The std::string is needed because two character pointers cannot be added.
    page += std::string("<td class=\"kind\">") + (d.isPin != 0 ? "pin" : "bolt") + "</td>";
    // The loads are passed as known since the record holds a number for each; one that is not a
    // number still gives an empty cell.
    page += NumberCell(true, d.axialLoad, Number(d.axialLoad));
    page += NumberCell(true, d.shearLoad, Number(d.shearLoad));
    page += NumberCell(true, d.bendingLoad, Number(d.bendingLoad));
    page += NumberCell(true, d.preLoad, Number(d.preLoad));
    // The area is held in square metres and shown in square millimetres, so 0.000245 reads as 245.
    // The sort key stays in square metres, which gives the same order. The text is built even for
    // an unknown area, and NumberCell then drops it.
    page += NumberCell(e.area.known, e.area.value, Fixed(e.area.value * 1e6, 2));
    page += NumberCell(e.computed, e.factor, Fixed(e.factor, 3));
    page += NumberCell(true, d.saftyFactor, Number(d.saftyFactor));
    // The rank as the key makes the column sort by urgency; sorting the words would put error
    // before fail. The diagram's caption reads the verdict from this cell's text, so the cell
    // should hold nothing else.
    page += "<td class=\"verdict\" data-v=\"" + std::to_string(VerdictRank(e)) + "\">" + verdict +
            "</td>";
    // The number of warnings sorts the column; their texts are what the row shows.
    page += "<td class=\"warnings\" data-v=\"" + std::to_string(e.warnings.size()) + "\">";
    // Each warning is escaped by itself, since it can quote text from the input, while the line
    // breaks between them must remain markup.
    for (size_t i = 0; i < e.warnings.size(); ++i)
      page += (i == 0 ? "" : "<br>") + HtmlEscaped(e.warnings[i]);
    page += "</td></tr>\n";
    // The cell has to be written without any content, not even a space: toggle() draws the diagram
    // only while the cell has no first child. The span covers all twelve columns and changes with
    // them.
    page += "<tr class=\"diagram\" hidden><td colspan=\"12\"></td></tr>\n";
  }
  page += "</tbody>\n</table>\n";
  // The script runs as soon as the browser reads it and looks up the table and its rows at once,
  // so it has to come after the closed table.
  page += kScript;
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace kelfea_check
