// kelfea check --html: the page as a file, and the page in a real browser (headless Chromium),
// which sorts its rows on a click and draws every connection's diagram.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ToolTestSupport.h"

namespace {
using namespace tool_test;
using Json = nlohmann::json;

// Pins of area 1e-4 and strength 1e6: the axial force over 100 is the axial ratio, so that the
// factor of safety of a pin without shear or bending is 100 over its force.
std::string Pin(const std::string& iName, double iAxialLoad) {
  return "<connection connectName=\"" + iName + "\" isPin=\"1\" axialLoad=\"" +
         std::to_string(iAxialLoad) +
         "\" shearLoad=\"10\" nominalDiameter=\"0.02\" tensileArea=\"1e-4\" "
         "pinboltStrength=\"1e6\" saftyFactor=\"1.5\"/>\n";
}

// Two that fail, one that cannot be checked, two that pass; the failing come first, the one
// with the smallest margin at the top.
const std::string kConnections =
    "<connections>\n" + Pin("Alpha &lt;&amp;&gt; &quot;pin&quot;", 50) + Pin("beta bolt", 80) +
    "<connection connectName=\"Gamma\" nominalDiameter=\"0\" saftyFactor=\"1.5\"/>\n" +
    Pin("delta", 25) + Pin("epsilon", 90) + "</connections>\n";
const std::vector<std::string> kDefaultOrder = {"epsilon", "beta bolt", "Gamma",
                                                "Alpha <&> \"pin\"", "delta"};

class CheckHtmlTest : public ToolTest {
 protected:
  // Writes the connections and their page; the run answers 1 for the one it cannot check.
  fs::path Page() {
    Write("c.xml", kConnections);
    const KELFeaToolResult r = Run({"check", "$DIR/c.xml", "--html", "$DIR/report.html"});
    EXPECT_EQ(r.status, 1) << r.err;
    return dir_ / "report.html";
  }
};

TEST_F(CheckHtmlTest, OnePageThatFetchesNothingFailingFirst) {
  const std::string page = KELFeaReadFile(Page());
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(page.find("content=\"default-src 'none'; style-src 'unsafe-inline'; script-src "
                      "'unsafe-inline'\""),
            std::string::npos);
  // Nothing outside the page: no link, no source, no import; the one address is the SVG
  // namespace that the script names.
  for (const char* outside : {"<link", "src=", "href=", "@import", "url(h", "url(/", "url(."})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  const std::regex address("[a-z]+://[^'\" ]*");
  for (std::sregex_iterator it(page.begin(), page.end(), address), end; it != end; ++it)
    EXPECT_EQ(it->str(), "http://www.w3.org/2000/svg");

  std::vector<std::string> order;
  const std::regex row("<tr class=\"connection (pass|fail|error)\"[^>]*data-index=\"([0-9]+)\"");
  for (std::sregex_iterator it(page.begin(), page.end(), row), end; it != end; ++it)
    order.push_back((*it)[1].str() + " " + (*it)[2].str());
  EXPECT_EQ(order, (std::vector<std::string>{"fail 5", "fail 2", "error 3", "pass 1", "pass 4"}));
  EXPECT_NE(page.find("<td class=\"name\">Alpha &lt;&amp;&gt; &quot;pin&quot;</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<p id=\"summary\">" + (dir_ / "c.xml").string() +
                      ": 5 connections read, 4 checked: 2 reach their required factor, 2 do "
                      "not, 1 could not be checked.</p>"),
            std::string::npos);
  size_t diagrams = 0;
  for (size_t at = page.find("<tr class=\"diagram\" hidden>"); at != std::string::npos;
       at = page.find("<tr class=\"diagram\" hidden>", at + 1))
    ++diagrams;
  EXPECT_EQ(diagrams, 5u);
}

// ---------------------------------------------------------------------------------------------
// In a browser
// ---------------------------------------------------------------------------------------------

// The browser: KELFEA_CHROMIUM, else chromium on the PATH; empty when there is none.
std::string Chromium() {
  if (const char* set = std::getenv("KELFEA_CHROMIUM"))
    return set;
  return FindOnPath({"chromium", "chromium-browser"});
}

std::string PercentDecoded(const std::string& iText) {
  std::string out;
  for (size_t i = 0; i < iText.size(); ++i) {
    if (iText[i] == '%' && i + 2 < iText.size()) {
      out += static_cast<char>(std::stoi(iText.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += iText[i];
    }
  }
  return out;
}

// A page beside the report that opens it in a frame and does what an engineer would: reads the
// rows, clicks column headings, opens every row. What it saw goes into its own text, which the
// browser's dump of the page hands back.
const char kHarness[] = R"(<!DOCTYPE html>
<html><body><pre id="result">not run</pre>
<iframe id="page" src="report.html" width="1200" height="900"></iframe>
<script>
var frame = document.getElementById('page');
frame.addEventListener('load', function () {
  var out = {};
  try {
    var d = frame.contentDocument, w = frame.contentWindow;
    var all = function (s, root) { return Array.prototype.slice.call((root || d).querySelectorAll(s)); };
    var names = function () { return all('tr.connection').map(function (r) { return r.cells[1].textContent; }); };
    var heading = function (text) {
      return all('th').filter(function (h) { return h.textContent.replace(/\s+/g, ' ') === text; })[0];
    };
    out.rows = names();
    out.verdicts = all('tr.connection').map(function (r) { return r.querySelector('td.verdict').textContent; });
    heading('Connection').click();
    out.byName = names();
    heading('Connection').click();
    out.byNameDown = names();
    heading('Factor ofsafety').click();
    out.byFactor = names();
    out.sorted = heading('Factor ofsafety').getAttribute('aria-sort');
    out.diagrams = all('tr.connection').map(function (r) {
      r.click();
      var row = r.nextElementSibling, svg = row.querySelector('svg');
      if (!svg) return { name: r.cells[1].textContent, svg: false };
      var box = svg.getBBox(), rect = svg.getBoundingClientRect();
      return {
        name: r.cells[1].textContent, svg: true, shown: !row.hidden,
        expanded: r.getAttribute('aria-expanded'),
        box: box.width > 0 && box.height > 0, onScreen: rect.width > 0 && rect.height > 0,
        title: svg.querySelector('title').textContent,
        drawnPaths: all('path', svg).filter(function (p) { return p.getTotalLength() > 0; }).length,
        points: all('circle', svg).length,
        texts: all('text', svg).map(function (t) { return t.textContent; })
      };
    });
    var first = all('tr.connection')[0];
    first.click();
    out.closedAgain = first.nextElementSibling.hidden && first.getAttribute('aria-expanded') === 'false';
    out.fetched = w.performance.getEntriesByType('resource').map(function (e) { return e.name; });
  } catch (e) {
    out.error = String(e);
  }
  document.getElementById('result').textContent = encodeURIComponent(JSON.stringify(out));
});
</script></body></html>
)";

TEST_F(CheckHtmlTest, ABrowserSortsTheRowsAndDrawsEveryDiagram) {
  const std::string chromium = Chromium();
  if (chromium.empty())
    GTEST_SKIP() << "no chromium on the PATH (Debian package chromium) and KELFEA_CHROMIUM "
                    "unset: the page is not tried in a browser";
  Page();
  const fs::path harness = Write("harness.html", kHarness);
  const fs::path profile = dir_ / "profile";
  fs::create_directories(profile);
  std::vector<std::string> args = {
      chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--user-data-dir=" + profile.string(),
      // The harness reads the report's document in its frame.
      "--allow-file-access-from-files", "--dump-dom", "file://" + harness.string()};
  // The sandbox needs a user of its own; as root it cannot start.
  if (::geteuid() == 0)
    args.insert(args.begin() + 1, "--no-sandbox");
  const int status = RunProgram(args, dir_ / "dom.html", dir_ / "browser.log", 60);
  const std::string dom = KELFeaReadFile(dir_ / "dom.html");
  ASSERT_EQ(status, 0) << KELFeaReadFile(dir_ / "browser.log");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dom, m, std::regex("<pre id=\"result\">([^<]*)</pre>"))) << dom;
  const Json seen = Json::parse(PercentDecoded(m[1].str()));
  ASSERT_FALSE(seen.contains("error")) << seen.dump(2);

  EXPECT_EQ(seen.at("rows"), Json(kDefaultOrder));
  EXPECT_EQ(seen.at("verdicts"), Json({"fail", "fail", "error", "pass", "pass"}));
  EXPECT_EQ(seen.at("byName"),
            Json({"Alpha <&> \"pin\"", "beta bolt", "delta", "epsilon", "Gamma"}));
  EXPECT_EQ(seen.at("byNameDown"),
            Json({"Gamma", "epsilon", "delta", "beta bolt", "Alpha <&> \"pin\""}));
  // The one without a factor stays last.
  EXPECT_EQ(seen.at("byFactor"),
            Json({"epsilon", "beta bolt", "Alpha <&> \"pin\"", "delta", "Gamma"}));
  EXPECT_EQ(seen.at("sorted"), "ascending");

  ASSERT_EQ(seen.at("diagrams").size(), 5u);
  for (const Json& d : seen.at("diagrams")) {
    SCOPED_TRACE(d.dump());
    ASSERT_TRUE(d.at("svg").get<bool>());
    EXPECT_TRUE(d.at("shown").get<bool>());
    EXPECT_EQ(d.at("expanded"), "true");
    EXPECT_TRUE(d.at("box").get<bool>());
    EXPECT_TRUE(d.at("onScreen").get<bool>());
    EXPECT_EQ(d.at("title"), d.at("name"));
    // The limit curve and the required factor's curve.
    EXPECT_GE(d.at("drawnPaths").get<int>(), 2);
    const std::vector<std::string> texts = d.at("texts");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "- - limit for the required factor 1.5"),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "0"), texts.end());
    if (d.at("name") == "Gamma") {
      EXPECT_EQ(d.at("points"), 0);
      EXPECT_NE(std::find(texts.begin(), texts.end(), "load ratios not available"), texts.end());
    } else {
      EXPECT_EQ(d.at("points"), 2);  // the applied loads and the point scaled to the limit
    }
  }
  EXPECT_TRUE(seen.at("closedAgain").get<bool>());
  EXPECT_EQ(seen.at("fetched"), Json::array());
}
}  // namespace
