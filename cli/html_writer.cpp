/*
 * Writes a listing as one HTML page in a fixed order: the page start and escaped title, the layout
 * CSS and toolbar, one JSON array per listing line inside a script element, an info object, CSS
 * for the listing's styles, and the script that draws only the rows in view. WriteHtmlListing
 * drives HtmlListingWriter through Begin, one Line per listing line in order, and End; each call
 * writes its part straight to the stream, so the calls must come in that order. The listing's
 * bytes are widened to UTF-16 so that style-run positions match JavaScript string indices, then
 * JsonForHtml turns them into escaped UTF-8.
 */
#include "html_writer.h"

#include <inttypes.h>

#include <vector>

#include "desktop.h"
#include "glyphon.h"
#include "listing_styles.h"

namespace {

// The script gives the address and fold spans the class s33, so End writes a CSS rule for this
// style next to styles 0 to 9.
enum { MARGIN_STYLE = 33 };

// Ends inside the title element; Begin writes the escaped title straight after it, and PageHead
// closes the element.
const char PageStart[] = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="generator" content="fieldscope">
<title>)HTML";

// Fixed layout; the listing's own colours follow at the end of the page.
const char PageHead[] = R"HTML(</title>
<style>
html, body { margin: 0; height: 100%; }
body { display: flex; flex-direction: column; font: 13px/1.4 system-ui, sans-serif; background: #f4f4f8; color: #000; }
#fs-bar { display: flex; gap: 8px; align-items: center; padding: 4px 8px; border-bottom: 1px solid #ccc; flex-wrap: wrap; }
#fs-bar input[type=search] { width: 18em; }
#fs-bar .title { font-weight: bold; margin-right: auto; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
#fs-view { flex: 1; overflow: auto; position: relative; outline: none; font: 13px/17px "DejaVu Sans Mono", Consolas, "Courier New", monospace; }
#fs-view:focus-visible { box-shadow: inset 0 0 0 2px #4a7fd0; }
#fs-rows { position: absolute; left: 0; top: 0; min-width: 100%; }
.row { white-space: pre; tab-size: 8; -moz-tab-size: 8; height: 17px; cursor: default; }
.row.cur { box-shadow: inset 0 0 0 1px #4a7fd0; }
.row .addr, .row .fold { display: inline-block; user-select: none; }
.row .addr { padding: 0 1ch; }
.row .fold { width: 2ch; text-align: center; cursor: pointer; }
.row .hit { outline: 2px solid #e0a000; }
#fs-status { padding: 3px 8px; border-top: 1px solid #ccc; min-height: 1.4em; font-family: monospace; }
</style>
</head>
<body>
<div id="fs-bar">
<span class="title" id="fs-title"></span>
<input type="search" id="fs-find" placeholder="Find" aria-label="Find">
<label><input type="checkbox" id="fs-case"> Match case</label>
<label><input type="checkbox" id="fs-word"> Whole word</label>
<button type="button" id="fs-prev" title="Previous (Shift+Enter)">&#x25B2;</button>
<button type="button" id="fs-next" title="Next (Enter)">&#x25BC;</button>
<button type="button" id="fs-expand" title="Open every fold">Expand all</button>
<button type="button" id="fs-collapse" title="Close every fold">Collapse all</button>
</div>
<div id="fs-view" tabindex="0" aria-label="Listing"><div id="fs-spacer"></div><div id="fs-rows"></div></div>
<div id="fs-status" aria-live="polite">Click a line for its file offset. Keys: arrows, Page Up/Down, Home/End; Left/Right or Enter close and open a fold; / finds.</div>
<script type="application/json" id="fs-lines">[
)HTML";

// Each line: [state, depth, flags (1 header, 2 open), text, [start, length,
// style, ...]] with text positions in UTF-16 units.
const char PageScript[] = R"HTML(<script>
(function () {
'use strict';
var lines = JSON.parse(document.getElementById('fs-lines').textContent);
lines.pop();
var info = JSON.parse(document.getElementById('fs-info').textContent);
var N = lines.length;
var view = document.getElementById('fs-view'), rowsBox = document.getElementById('fs-rows');
var spacer = document.getElementById('fs-spacer'), statusBox = document.getElementById('fs-status');
var findBox = document.getElementById('fs-find'), caseBox = document.getElementById('fs-case');
var wordBox = document.getElementById('fs-word');
document.getElementById('fs-title').textContent = info.title;

// Fold structure: the last line of each header's fold and each line's header.
var last = new Int32Array(N), parent = new Int32Array(N), open = new Uint8Array(N);
var anyHeader = false, stack = [];
for (var i = 0; i < N; i++) {
  var depth = lines[i][1];
  while (stack.length && lines[stack[stack.length - 1]][1] >= depth) last[stack.pop()] = i - 1;
  parent[i] = stack.length ? stack[stack.length - 1] : -1;
  last[i] = i;
  if (lines[i][2] & 1) { anyHeader = true; stack.push(i); open[i] = (lines[i][2] & 2) ? 1 : 0; }
}
while (stack.length) last[stack.pop()] = N - 1;
var folding = anyHeader && !info.foldsHidden;
if (!folding) open.fill(1);

var visible = new Int32Array(N), shown = 0;
function layout() {
  shown = 0;
  for (var i = 0; i < N; i++) {
    visible[shown++] = i;
    if (folding && (lines[i][2] & 1) && !open[i]) i = last[i];
  }
  spacer.style.height = Math.min(shown * LH, MAXPX) + 'px';
}
function visibleIndex(line) {
  var lo = 0, hi = shown - 1;
  while (lo <= hi) {
    var mid = (lo + hi) >> 1;
    if (visible[mid] === line) return mid;
    if (visible[mid] < line) lo = mid + 1; else hi = mid - 1;
  }
  return -1;
}

// Browsers limit an element's height; beyond MAXPX the scroll bar maps onto
// the rows proportionally.
var MAXPX = 8000000, LH = 17;
function scale() {
  var total = shown * LH, page = view.clientHeight;
  return total <= MAXPX || MAXPX <= page ? 1 : (total - page) / (MAXPX - page);
}

var current = -1, hit = null;  // hit: {line, start, end}
function hex8(n) { return ('0000000' + (n >>> 0).toString(16).toUpperCase()).slice(-8); }

function makeRow(line) {
  var data = lines[line], row = document.createElement('div');
  row.className = 'row' + (line === current ? ' cur' : '');
  row.dataset.line = line;
  if (info.addressBar) {
    var addr = document.createElement('span');
    addr.className = 'addr s33';
    addr.textContent = hex8(data[0]);
    row.appendChild(addr);
  }
  if (folding) {
    var fold = document.createElement('span');
    fold.className = 'fold s33';
    if (data[2] & 1) {
      fold.textContent = open[line] ? '\u25BE' : '\u25B8';
      fold.dataset.toggle = line;
      fold.title = open[line] ? 'Close this fold' : 'Open this fold';
    } else {
      fold.textContent = ' ';
    }
    row.appendChild(fold);
  }
  var text = data[3], runs = data[4];
  var cuts = [];
  if (hit && hit.line === line) cuts = [hit.start, hit.end];
  for (var r = 0; r < runs.length; r += 3) {
    var start = runs[r], end = runs[r] + runs[r + 1], style = runs[r + 2];
    var points = [start];
    for (var c = 0; c < cuts.length; c++) if (cuts[c] > start && cuts[c] < end) points.push(cuts[c]);
    points.push(end);
    for (var p = 0; p + 1 < points.length; p++) {
      var span = document.createElement('span');
      span.className = 's' + style + (hit && hit.line === line && points[p] >= hit.start && points[p + 1] <= hit.end ? ' hit' : '');
      span.textContent = text.substring(points[p], points[p + 1]);
      row.appendChild(span);
    }
  }
  if (!runs.length) row.appendChild(document.createTextNode(' '));
  return row;
}

var pending = false;
function render() {
  pending = false;
  var top = view.scrollTop, at = top * scale();
  var first = Math.floor(at / LH), offset = at - first * LH;
  var count = Math.ceil(view.clientHeight / LH) + 1;
  rowsBox.style.top = (top - offset) + 'px';
  var rows = document.createDocumentFragment();
  for (var k = first; k < Math.min(shown, first + count); k++) rows.appendChild(makeRow(visible[k]));
  rowsBox.replaceChildren(rows);
}
function later() { if (!pending) { pending = true; requestAnimationFrame(render); } }

function scrollTo(line) {
  var k = visibleIndex(line);
  if (k < 0) return;
  var f = scale(), page = view.clientHeight, at = view.scrollTop * f;
  if (k * LH < at) at = k * LH;
  else if ((k + 1) * LH > at + page) at = (k + 1) * LH - page;
  view.scrollTop = at / f;
  render();
}

function toggle(header, state) {
  if (!folding || !(lines[header][2] & 1)) return;
  open[header] = state === undefined ? !open[header] : state;
  layout();
  // The current line may have gone into the closed fold.
  if (current >= 0 && visibleIndex(current) < 0) current = header;
  render();
}
function ensureVisible(line) {
  for (var h = parent[line]; h >= 0; h = parent[h]) open[h] = 1;
  layout();
}
function setAll(state) {
  if (!folding) return;
  for (var i = 0; i < N; i++) if (lines[i][2] & 1) open[i] = state;
  layout();
  if (current >= 0 && !state) {
    while (visibleIndex(current) < 0) current = parent[current];
  }
  render();
}

function report(line) {
  var offset = (info.base + lines[line][0]) >>> 0;
  var text = '0x' + hex8(offset);
  statusBox.dataset.offset = offset;
  statusBox.textContent = 'Line ' + (line + 1) + ': offset ' + text + ' (' + offset + ')';
  copy(text);
}
function copy(text) {
  function fallback() {
    var area = document.createElement('textarea');
    area.value = text;
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    try { if (document.execCommand('copy')) statusBox.textContent += ', copied'; } catch (e) {}
    area.remove();
    view.focus({preventScroll: true});
  }
  if (navigator.clipboard && window.isSecureContext) {
    navigator.clipboard.writeText(text).then(function () { statusBox.textContent += ', copied'; }, fallback);
  } else {
    fallback();
  }
}
function select(line, tell) {
  current = line;
  scrollTo(line);
  if (tell) report(line);
}

view.addEventListener('scroll', later);
window.addEventListener('resize', later);
view.addEventListener('click', function (event) {
  var target = event.target;
  if (target.dataset && target.dataset.toggle !== undefined) { toggle(+target.dataset.toggle); return; }
  var row = target.closest ? target.closest('.row') : null;
  if (row) select(+row.dataset.line, true);
});

view.addEventListener('keydown', function (event) {
  if (!shown) return;
  var k = current >= 0 ? visibleIndex(current) : -1;
  var page = Math.max(1, Math.floor(view.clientHeight / LH) - 1);
  function go(index) { index = Math.max(0, Math.min(shown - 1, index)); select(visible[index], true); }
  switch (event.key) {
  case 'ArrowDown': go(k + 1); break;
  case 'ArrowUp': go(k < 0 ? 0 : k - 1); break;
  case 'PageDown': go(k + page); break;
  case 'PageUp': go(k - page); break;
  case 'Home': go(0); break;
  case 'End': go(shown - 1); break;
  case 'ArrowLeft':
    if (current < 0) return;
    if ((lines[current][2] & 1) && open[current]) toggle(current, 0);
    else if (parent[current] >= 0) select(parent[current], true);
    break;
  case 'ArrowRight':
    if (current >= 0 && (lines[current][2] & 1) && !open[current]) toggle(current, 1);
    break;
  case 'Enter': case ' ':
    if (current >= 0) toggle(current);
    break;
  case '/':
    findBox.focus();
    break;
  default:
    if ((event.ctrlKey || event.metaKey) && event.key === 'f') { findBox.focus(); break; }
    return;
  }
  event.preventDefault();
});

function isWord(c) { return /[A-Za-z0-9_\u0080-\uFFFF]/.test(c); }
function find(backward) {
  var wanted = findBox.value;
  if (!wanted) return;
  var matchCase = caseBox.checked, whole = wordBox.checked;
  var needle = matchCase ? wanted : wanted.toLowerCase();
  function matchIn(line, from, back) {
    var text = lines[line][3], hay = matchCase ? text : text.toLowerCase();
    var at = back ? hay.lastIndexOf(needle, from) : hay.indexOf(needle, from);
    while (at >= 0) {
      if (!whole || ((at === 0 || !isWord(text[at - 1])) && (at + needle.length >= text.length || !isWord(text[at + needle.length]))))
        return at;
      at = back ? (at > 0 ? hay.lastIndexOf(needle, at - 1) : -1) : hay.indexOf(needle, at + 1);
    }
    return -1;
  }
  var startLine = current >= 0 ? current : (backward ? N - 1 : 0);
  for (var step = 0; step <= N; step++) {
    var line = backward ? (startLine - step + N) % N : (startLine + step) % N;
    var from = backward ? lines[line][3].length : 0;
    if (step === 0 && hit && hit.line === line) from = backward ? hit.start - 1 : hit.start + 1;
    if (from < 0) continue;
    var at = matchIn(line, from, backward);
    if (at >= 0) {
      hit = {line: line, start: at, end: at + needle.length};
      ensureVisible(line);
      select(line, true);
      return;
    }
  }
  hit = null;
  statusBox.textContent = 'Not found: ' + wanted;
  render();
}
findBox.addEventListener('keydown', function (event) {
  if (event.key === 'Enter') { event.preventDefault(); find(event.shiftKey); }
  else if (event.key === 'Escape') { view.focus(); }
});
document.getElementById('fs-next').addEventListener('click', function () { find(false); });
document.getElementById('fs-prev').addEventListener('click', function () { find(true); });
document.getElementById('fs-expand').addEventListener('click', function () { setAll(1); });
document.getElementById('fs-collapse').addEventListener('click', function () { setAll(0); });
document.addEventListener('keydown', function (event) {
  if (event.key === 'F3') { event.preventDefault(); find(event.shiftKey); }
});

layout();
render();
view.focus();
window.fieldscope = {lines: N, toggle: toggle, visibleLines: function () { return shown; }};
})();
</script>
</body>
</html>
)HTML";

// Picks 1 to 4 bytes by the code point's range and puts six payload bits in each continuation
// byte; for example, 0xE9 gives 0xC3 (0xC0 | 0xE9 >> 6) and then 0xA9 (0x80 | 0x29).
void PutUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += (char)code;
    } else if (code < 0x800) {
        out += (char)(0xC0 | (code >> 6));
        out += (char)(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += (char)(0xE0 | (code >> 12));
        out += (char)(0x80 | ((code >> 6) & 0x3F));
        out += (char)(0x80 | (code & 0x3F));
    } else {
        out += (char)(0xF0 | (code >> 18));
        out += (char)(0x80 | ((code >> 12) & 0x3F));
        out += (char)(0x80 | ((code >> 6) & 0x3F));
        out += (char)(0x80 | (code & 0x3F));
    }
}

// The listing's bytes in the ANSI code page as UTF-16, a run at a time so
// that multi-byte characters keep together; control characters (but tabs)
// become dots, as on the terminal.
std::u16string Widen(const char* text, size_t count) {
    std::u16string wide;
    // An empty run returns at once instead of passing a zero length to the conversion.
    if (count == 0) return wide;
    // The buffer holds one UTF-16 unit per input byte.
    std::vector<WCHAR> units(count);
    // A count over INT_MAX can't be passed as an int, so it is handled as a failed conversion.
    int made = count > 0x7FFFFFFF ? 0 : MultiByteToWideChar(CP_ACP, 0, text, (int)count, units.data(), (int)count);
    // When the conversion fails, each byte becomes one unit: ASCII is kept and every other byte
    // becomes U+FFFD. The piece then has one unit per byte, so the run positions in Line stay
    // consistent.
    if (made == 0) {
        made = (int)count;
        for (size_t k = 0; k < count; ++k) units[k] = (unsigned char)text[k] < 0x80 ? (unsigned char)text[k] : 0xFFFD;
    }
    for (int k = 0; k < made; ++k) {
        char16_t c = (char16_t)units[(size_t)k];
        // C0 controls other than tab, DEL and the C1 range 0x80 to 0x9F are the characters
        // replaced by dots.
        bool control = (c < 0x20 && c != '\t') || c == 0x7F || (c >= 0x80 && c < 0xA0);
        wide += control ? u'.' : c;
    }
    return wide;
}

// The colour's red is in the low byte and blue in the third byte, so 0x0000FF gives "#ff0000".
// Eight bytes hold exactly "#rrggbb" and its terminator.
std::string CssColour(uint32_t colour) {
    char text[8];
    snprintf(text, sizeof text, "#%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    return text;
}

// An empty title leaves the program's name alone; "a.bin" gives "a.bin - fieldscope".
std::string TitleOf(const std::string& title) { return title.empty() ? "fieldscope" : title + " - fieldscope"; }

// The file's name as given on the command line, read as UTF-8; bytes that
// are not become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string wide;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = (unsigned char)text[i];
        // The lead byte decides how many continuation bytes are expected. ASCII expects none.
        size_t extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
        // Bytes 0x80 to 0xC1 can't start a sequence, so they get the all-ones count, which marks
        // the sequence invalid.
        if (c >= 0x80 && extra == 0) extra = ~(size_t)0;
        // The mask keeps the lead byte's payload bits: 0x1F for one continuation byte, 0x0F for
        // two, 0x07 for three. With C3 A9, the code is 0xC3 & 0x1F = 3, then 3 << 6 | 0x29 = 0xE9.
        unsigned code = extra == 0 ? c : c & (0x3F >> extra);
        // The whole sequence must fit inside the string; a truncated sequence at the end is
        // invalid.
        bool valid = extra != ~(size_t)0 && i + extra < text.size();
        for (size_t k = 1; valid && k <= extra; ++k) {
            unsigned char next = (unsigned char)text[i + k];
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        // Invalid sequences, surrogate code points and values above 0x10FFFF each become one
        // U+FFFD. Only one byte is consumed, so the next byte is tried as a new lead.
        if (!valid || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) {
            wide += u'\uFFFD';
            ++i;
            continue;
        }
        i += extra + 1;
        // Code points above the BMP are split into a surrogate pair: U+1F600 minus 0x10000 is
        // 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            wide += (char16_t)(0xD800 + (code >> 10));
            wide += (char16_t)(0xDC00 + (code & 0x3FF));
        } else {
            wide += (char16_t)code;
        }
    }
    return wide;
}

// The name as valid UTF-8 for the page's title.
std::string ValidUtf8(const std::string& text) {
    // The round trip through UTF-16 replaces every invalid byte with U+FFFD, then encodes the text
    // as UTF-8 again.
    std::u16string wide = Utf8ToUtf16(text);
    std::string out;
    for (size_t i = 0; i < wide.size(); ++i) {
        unsigned code = wide[i];
        // Utf8ToUtf16 writes each high surrogate directly before its low one, so the two are
        // joined back into one code point here.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < wide.size())
            code = 0x10000 + ((code - 0xD800) << 10) + (unsigned)(wide[++i] - 0xDC00);
        PutUtf8(out, code);
    }
    return out;
}

}  // namespace

// Replaces the five characters that carry meaning in element content and in quoted attributes. All
// other bytes pass unchanged, so UTF-8 input stays UTF-8.
std::string HtmlEscape(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string JsonForHtml(const std::u16string& text) {
    std::string out;
    // Each UTF-16 unit produces at least one output byte.
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        char escape[8];
        // The quote and the backslash need only a preceding backslash.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029) {
            snprintf(escape, sizeof escape, "\\u%04x", (unsigned)c);
            out += escape;
        } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            PutUtf8(out, 0x10000 + ((unsigned)(c - 0xD800) << 10) + (unsigned)(text[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // A lone surrogate is no UTF-8; JSON keeps it as an escape.
            snprintf(escape, sizeof escape, "\\u%04x", (unsigned)c);
            out += escape;
        } else {
            // Any other unit below U+D800 or above U+DFFF becomes 1 to 3 UTF-8 bytes.
            PutUtf8(out, c);
        }
    }
    return out;
}

// The context is stored by value, so End can still read the title and base.
HtmlListingWriter::HtmlListingWriter(FILE* out, const ListingContext& context) : out_(out), context_(context) {}

// The title goes through ValidUtf8 before escaping, so the page, which declares itself UTF-8,
// holds no invalid bytes.
void HtmlListingWriter::Begin() {
    fputs(PageStart, out_);
    fputs(HtmlEscape(ValidUtf8(TitleOf(context_.title))).c_str(), out_);
    fputs(PageHead, out_);
}

void HtmlListingWriter::Line(int32_t state, int32_t level, bool expanded, const char* text, size_t length,
                             const uint8_t* styles) {
    // The header flag and the level number share one value. Depth counts from Scintilla's base
    // level, so a top-level line has depth 0.
    bool header = (level & SC_FOLDLEVELHEADERFLAG) != 0;
    int depth = (level & SC_FOLDLEVELNUMBERMASK) - SC_FOLDLEVELBASE;
    std::u16string wide;
    std::string runs;
    // Each run is a stretch of bytes with one style. It is widened on its own, and its start is
    // taken from the UTF-16 text built so far. For example, "ab" in style 1 followed by "c" in
    // style 2 gives the runs "0,2,1,2,1,2".
    for (size_t start = 0; start < length;) {
        size_t end = start + 1;
        while (end < length && styles[end] == styles[start]) ++end;
        std::u16string piece = Widen(text + start, end - start);
        char run[48];
        // A comma goes only between triples. The buffer holds two size_t values and one byte
        // value.
        snprintf(run, sizeof run, "%s%zu,%zu,%u", runs.empty() ? "" : ",", wide.size(), piece.size(), styles[start]);
        runs += run;
        wide += piece;
        start = end;
    }
    // The flags value sets bit 1 for a header and bit 2 for an open fold, the bits the script
    // tests. Every line ends with a comma; End closes the array after a final null, which the
    // script removes.
    fprintf(out_, "[%" PRId32 ",%d,%d,\"%s\",[%s]],\n", state, depth, (header ? 1 : 0) | (expanded ? 2 : 0),
            JsonForHtml(wide).c_str(), runs.c_str());
}

// Closes the lines' array, then writes the info object, the style CSS and the script, in that
// order.
void HtmlListingWriter::End(bool addressBar, bool foldsHidden) {
    // The lines' list ends with null so that every line can end with a comma.
    fputs("null]</script>\n", out_);
    // The script adds base to a line's state to show the absolute offset when the line is clicked.
    // The title sits inside a script element, so it goes through JsonForHtml instead of
    // HtmlEscape.
    fprintf(out_,
            "<script type=\"application/json\" id=\"fs-info\">{\"base\": %" PRIu32
            ", \"addressBar\": %s, \"foldsHidden\": %s, \"title\": \"%s\"}</script>\n",
            context_.base, addressBar ? "true" : "false", foldsHidden ? "true" : "false",
            JsonForHtml(Utf8ToUtf16(context_.title)).c_str());
    // The styles as the template left them, as in the viewer window.
    fputs("<style>\n", out_);
    // Style 0's colours fill the whole view, so rows and gaps with no styled run show in them.
    const StyleAttributes& plain = GlyphonStyle(0);
    fprintf(out_, "#fs-view { background: %s; color: %s; }\n", CssColour(plain.back).c_str(),
            CssColour(plain.fore).c_str());
    // Only styles 0 to 9 and the margin style get rules. A run with any other style gets a class
    // with no rule and shows in the view's colours.
    for (int style : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, (int)MARGIN_STYLE}) {
        const StyleAttributes& s = GlyphonStyle((uint8_t)style);
        fprintf(out_, ".s%d { color: %s; background: %s;%s%s }\n", style, CssColour(s.fore).c_str(),
                CssColour(s.back).c_str(), s.bold ? " font-weight: bold;" : "", s.italic ? " font-style: italic;" : "");
    }
    fputs("</style>\n", out_);
    // The script comes last, so the toolbar, the view and both JSON blocks already exist when it
    // runs.
    fputs(PageScript, out_);
}

void WriteHtmlListing(FILE* out, const ListingDocument& listing, const ListingContext& context) {
    HtmlListingWriter writer(out, context);
    writer.Begin();
    // Each line's bytes are sliced from the document's whole text, between the line's start and
    // its end without the line ending.
    std::string_view text = listing.Text();
    for (intptr_t line = 0; line < listing.LineCount(); ++line) {
        intptr_t start = listing.LineStart(line), end = listing.LineEndWithoutEol(line);
        writer.Line(listing.LineState(line), listing.FoldLevel(line), listing.FoldExpanded(line), text.data() + start,
                    (size_t)(end - start), listing.LineStyles(line));
    }
    // The page shows addresses only when the listing's address margin has a width.
    writer.End(listing.MarginWidth(VIEW_ADDRESS_BAR) > 0, GlyphonFoldsHidden());
}
