# md2man.awk: turns the small Markdown pages of docs/man into man pages.
#
#   awk -v version=0.1.0 -f md2man.awk rf2.1.md > rf2.1
#
# The pages use a small part of Markdown, and nothing else:
#   % NAME SECTION        first line: the page's name and section
#   # HEADING             a section (.SH)
#   a line of text        text; an empty line starts a new paragraph
#   TERM                  a line followed directly by lines indented by four
#       text...           blanks: a tagged paragraph (.TP), as in an option list
#   ```                   fenced lines are shown as they are (.nf)
#   **bold**, `code`      bold; *italic* italic
BEGIN { n = 0 }
{ line[++n] = $0 }

function inline_text(s,    out, c, i, bold, code, ital) {
  # Escapes first: the backslash, then the minus sign of options.
  gsub(/\\/, "\\e", s)
  gsub(/-/, "\\-", s)
  out = ""
  bold = code = ital = 0
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "`") { out = out (code ? "\\fR" : "\\fB"); code = !code; continue }
    if (!code && substr(s, i, 2) == "**") { out = out (bold ? "\\fR" : "\\fB"); bold = !bold; i++; continue }
    if (!code && c == "*") { out = out (ital ? "\\fR" : "\\fI"); ital = !ital; continue }
    out = out c
  }
  if (out ~ /^[.']/) out = "\\&" out
  return out
}

function verbatim(s) {
  gsub(/\\/, "\\e", s)
  gsub(/-/, "\\-", s)
  if (s ~ /^[.']/) s = "\\&" s
  return s
}

END {
  split(line[1], title, " ")
  printf ".TH %s %s \"\" \"rf2 %s\" \"rf2 manual\"\n", toupper(title[2]), title[3], version
  fence = 0
  para = 0
  for (i = 2; i <= n; i++) {
    s = line[i]
    if (s ~ /^```/) {
      if (!fence) print ".PP\n.RS 4\n.nf"; else print ".fi\n.RE"
      fence = !fence
      continue
    }
    if (fence) { print verbatim(s); continue }
    if (s ~ /^# /) { print ".SH " toupper(substr(s, 3)); para = 0; continue }
    if (s ~ /^[ \t]*$/) { para = 1; continue }
    if (s ~ /^    /) { sub(/^ +/, "", s); print inline_text(s); continue }
    if (i < n && line[i + 1] ~ /^    [^ ]/) {
      print ".TP"
      print inline_text(s)
      para = 0
      continue
    }
    if (para) print ".PP"
    para = 0
    print inline_text(s)
  }
}
