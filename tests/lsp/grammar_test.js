// The TextMate grammar of editors/vscode on the examples, tokenized by the
// libraries VS Code itself uses (vscode-textmate, vscode-oniguruma): each
// token of a table gets its scope, and no text of the examples and test
// sources is left without one or marked invalid.
//   node grammar_test.js NODE_MODULES SOURCE_DIR
const fs = require("fs");
const path = require("path");
const [modules, root] = process.argv.slice(2);
const vsctm = require(path.join(modules, "vscode-textmate"));
const oniguruma = require(path.join(modules, "vscode-oniguruma"));

const grammarPath = path.join(root, "editors/vscode/syntaxes/refal2.tmLanguage.json");
const wasm = fs.readFileSync(path.join(modules, "vscode-oniguruma/release/onig.wasm")).buffer;

// [file, line (from 1), token text, its innermost scope]
const table = [
  ["examples/hello.ref", 1, "* hello: the smallest program that prints something.", "comment.line.asterisk.refal2"],
  ["examples/wordfreq.ref", 12, "GO", "entity.name.function.refal2"],
  ["examples/wordfreq.ref", 12, "=", "keyword.operator.sentence.refal2"],
  ["examples/wordfreq.ref", 12, "<", "punctuation.section.activation.begin.refal2"],
  ["examples/wordfreq.ref", 12, "LINES", "entity.name.function.call.refal2"],
  ["examples/wordfreq.ref", 12, "read-line", "entity.name.function.call.refal2"],
  ["examples/wordfreq.ref", 12, ">", "punctuation.section.activation.end.refal2"],
  ["examples/wordfreq.ref", 13, "(", "punctuation.section.parens.begin.refal2"],
  ["examples/wordfreq.ref", 13, "e.W", "variable.other.refal2"],
  ["examples/wordfreq.ref", 16, "S(L)X", "variable.other.refal2"],
  ["examples/wordfreq.ref", 21, "'", "punctuation.definition.string.begin.refal2"],
  ["examples/wordfreq.ref", 21, "=", "string.quoted.single.refal2"],
  ["examples/wordfreq.ref", 21, "1", "constant.numeric.refal2"],
  ["examples/wordfreq.ref", 21, "/", "punctuation.definition.symbol.refal2"],
  ["tests/refal/activations.ref", 46, "K", "keyword.operator.activation.begin.refal2"],
  ["tests/refal/activations.ref", 46, "s.F", "variable.other.refal2"],
  ["tests/refal/activations.ref", 46, ".", "keyword.operator.activation.end.refal2"],
  ["tests/refal/activations.ref", 45, "DOUBLE", "entity.name.function.label.refal2"],
  ["tests/refal/directives.ref", 5, "ENTRY", "keyword.control.directive.refal2"],
  ["tests/refal/directives.ref", 5, "MAIN", "entity.name.function.refal2"],
  ["tests/refal/directives.ref", 3, "PROG", "entity.name.function.refal2"],
  ["tests/refal/directives.ref", 3, "START", "keyword.control.directive.refal2"],
  ["tests/refal/directives.ref", 7, "END", "keyword.control.directive.refal2"],
  ["tests/refal/directives.ref", 8, "MAIN2    this line is never read", "comment.block.unread.refal2"],
  ["examples/copy.ref", 13, "EXTRN", "keyword.control.directive.refal2"],
  ["examples/copy.ref", 13, "ASK", "entity.name.function.refal2"],
  ["examples/copy.ref", 13, "read-console", "support.function.builtin.refal2"],
  ["examples/copy.ref", 13, ",", "punctuation.separator.comma.refal2"],
];

function tokens(grammar, text) {
  const out = [];
  let stack = vsctm.INITIAL;
  text.split(/\r?\n/).forEach((line, k) => {
    const r = grammar.tokenizeLine(line, stack);
    for (const t of r.tokens)
      out.push({ line: k + 1, text: line.slice(t.startIndex, t.endIndex), scopes: t.scopes });
    stack = r.ruleStack;
  });
  return out;
}

async function main() {
  await oniguruma.loadWASM(wasm);
  const registry = new vsctm.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (s) => new oniguruma.OnigScanner(s),
      createOnigString: (s) => new oniguruma.OnigString(s),
    }),
    loadGrammar: async (scope) =>
      scope === "source.refal2"
        ? vsctm.parseRawGrammar(fs.readFileSync(grammarPath, "utf8"), grammarPath)
        : null,
  });
  const grammar = await registry.loadGrammar("source.refal2");
  let failures = 0;
  const fail = (msg) => {
    console.log("FAIL " + msg);
    failures++;
  };
  const cache = {};
  const of = (file) => (cache[file] ||= tokens(grammar, fs.readFileSync(path.join(root, file), "latin1")));
  for (const [file, line, text, scope] of table) {
    const ts = of(file).filter((t) => t.line === line && t.text.trim() === text);
    if (ts.length === 0) fail(`${file}:${line}: no token ${JSON.stringify(text)}: ` +
      JSON.stringify(of(file).filter((t) => t.line === line).map((t) => [t.text, t.scopes.at(-1)])));
    else if (!ts.some((t) => t.scopes.at(-1) === scope))
      fail(`${file}:${line}: ${JSON.stringify(text)} is ${ts.map((t) => t.scopes.at(-1))}, not ${scope}`);
  }
  // Every source of the examples and the tests: no text but blanks without
  // a scope of its own, none invalid.
  const files = ["examples", "tests/refal"].flatMap((d) =>
    fs.readdirSync(path.join(root, d)).filter((f) => f.endsWith(".ref")).map((f) => path.join(d, f)));
  for (const file of files)
    for (const t of of(file)) {
      if (t.scopes.some((s) => s.startsWith("invalid")))
        fail(`${file}:${t.line}: ${JSON.stringify(t.text)} is invalid: ${t.scopes}`);
      else if (t.scopes.length === 1 && t.text.trim() !== "")
        fail(`${file}:${t.line}: ${JSON.stringify(t.text)} has no scope`);
    }
  console.log(`${table.length} tokens of the table, ${files.length} sources: ${failures} failures`);
  process.exit(failures ? 1 : 0);
}

main().catch((e) => {
  console.log(e);
  process.exit(1);
});
