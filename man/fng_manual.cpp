// Writes uvovez-fng(5) from docs/TEMPLATES.md, so the manual page and the checked
// description of the response-file language are one text. It reads only the Markdown that
// file uses: headings, paragraphs, fenced blocks (with the template/output labels the test
// suite reads), two-column tables, `code`, *emphasis* and [links](...).
//
// usage: fng_manual TEMPLATES.md VERSION SAMPLES_DIR > uvovez-fng.5

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

namespace {

// Bytes that roff would take as its own: the escape character everywhere, a minus sign
// in code (a hyphen may be broken or rendered as a dash), a control character at the start.
std::string RoffText(const std::string& text, bool code) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-' && code) out += "\\-";
    else out += c;
  }
  return out;
}

std::string Line(std::string text) {
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) text.insert(0, "\\&");
  return text + "\n";
}

std::string Inline(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '`') {
      const size_t end = text.find('`', i + 1);
      if (end != std::string::npos) {
        out += "\\fB" + RoffText(text.substr(i + 1, end - i - 1), true) + "\\fR";
        i = end + 1;
        continue;
      }
    }
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] != ' ') {
      const size_t end = text.find('*', i + 1);
      if (end != std::string::npos && text[end - 1] != ' ') {
        out += "\\fI" + RoffText(text.substr(i + 1, end - i - 1), false) + "\\fR";
        i = end + 1;
        continue;
      }
    }
    if (text[i] == '[') {
      static const std::regex link(R"(^\[([^\]]*)\]\([^)]*\))");
      std::smatch m;
      const std::string rest = text.substr(i);
      if (std::regex_search(rest, m, link)) {
        out += Inline(m[1]);
        i += m.length(0);
        continue;
      }
    }
    out += RoffText(std::string(1, text[i]), false);
    ++i;
  }
  return out;
}

// A table row's cells; a bar inside a code span belongs to the cell.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  bool inCode = false;
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '`') inCode = !inCode;
    if (row[i] == '|' && !inCode) {
      cells.push_back(std::regex_replace(cell, std::regex("^ +| +$"), ""));
      cell.clear();
      continue;
    }
    cell += row[i];
  }
  return cells;
}

std::string BlockIntro(const std::string& info) {
  if (info.rfind("output", 0) == 0) return "gives:";
  static const std::regex request(R"(request="([^"]*)\")");
  std::smatch m;
  if (info.rfind("template", 0) != 0 || !std::regex_search(info, m, request)) return "";
  std::string intro = "With the request line \\(lq" + RoffText(m[1], true) + "\\(rq";
  if (info.find("crlf") != std::string::npos) intro += " ended by CR LF";
  return intro + ", the file";
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// One line of Markdown at a time. A table row is written when the next line shows it is
// not the table's header.
class ManualWriter {
 public:
  std::string out;

  void Take(const std::string& line) {
    const bool isRow = !inFence && line.rfind("|", 0) == 0;
    const std::vector<std::string> cells = isRow ? Cells(line) : std::vector<std::string>{};
    const bool isRule = isRow && !cells.empty() && cells[0].find_first_not_of("-: ") == std::string::npos;
    if (!isRule) FlushRow();
    heldRow.clear();
    if (isRow) {
      if (!isRule) heldRow = cells;
      paragraph = false;
    } else if (line.rfind("```", 0) == 0) {
      Fence(line.substr(3));
    } else if (inFence) {
      out += Line(RoffText(line, false));
    } else if (line.rfind("## ", 0) == 0) {
      out += ".SH " + RoffText(Upper(line.substr(3)), false) + "\n";
      paragraph = false;
    } else if (line.empty() || line.rfind("# ", 0) == 0) {
      paragraph = false;
    } else {
      if (!paragraph) out += ".PP\n";
      paragraph = true;
      out += Line(Inline(line));
    }
  }

  void FlushRow() {
    if (heldRow.size() >= 2) out += ".TP\n" + Line(Inline(heldRow[0])) + Line(Inline(heldRow[1]));
    heldRow.clear();
  }

 private:
  void Fence(const std::string& info) {
    if (inFence) {
      out += ".fi\n.RE\n";
    } else {
      const std::string intro = BlockIntro(info);
      out += ".PP\n" + (intro.empty() ? "" : Line(intro)) + ".RS\n.nf\n";
    }
    inFence = !inFence;
    paragraph = false;
  }

  std::vector<std::string> heldRow;
  bool inFence = false;
  bool paragraph = false;
};

std::string Manual(std::istream& in, const std::string& version, const std::string& samples) {
  ManualWriter writer;
  writer.out =
      ".TH UVOVEZ-FNG 5 \"\" \"uvovez " + version + "\" \"File Formats\"\n.nh\n"
      ".SH NAME\nuvovez-fng \\- response files of the uvovez finger daemon\n"
      ".SH SYNOPSIS\n\\fINAME\\fR.fng, \\fBdefault.fng\\fR, \\fBbadreq.fng\\fR in the daemon's directory\n"
      ".SH DESCRIPTION\n";
  for (std::string line; std::getline(in, line);) writer.Take(line);
  writer.FlushRow();
  // A long prefix would make a line roff cannot fill: the path may break after a slash.
  const std::string samplesPath = std::regex_replace(RoffText(samples, true), std::regex("/"), "/\\:");
  return writer.out + ".SH FILES\n.ad l\n.TP\n" + Line("\\fB" + samplesPath + "\\fR") +
         "the sample response files, to copy into a daemon's directory\n.ad b\n"
         ".SH SEE ALSO\n.BR uvovez-cli (1),\n.BR uvovez (1)\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fng_manual TEMPLATES.md VERSION SAMPLES_DIR > uvovez-fng.5\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "fng_manual: cannot read %s\n", argv[1]);
    return 1;
  }
  std::cout << Manual(in, argv[2], argv[3]);
  return std::cout.flush() ? 0 : 1;
}
