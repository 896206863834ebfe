// The Refal-2 extension: starts rf2-lsp for .ref files and talks to it on
// its standard input and output.
const vscode = require("vscode");
const { LanguageClient, TransportKind } = require("vscode-languageclient/node");

let client;

function activate(context) {
  const config = vscode.workspace.getConfiguration("refal2");
  const command = config.get("server.path", "rf2-lsp");
  const server = { command, args: [], transport: TransportKind.stdio };
  client = new LanguageClient(
    "refal2",
    "Refal-2 (rf2-lsp)",
    { run: server, debug: server },
    {
      documentSelector: [{ scheme: "file", language: "refal2" }, { scheme: "untitled", language: "refal2" }],
      initializationOptions: { debounceMs: config.get("server.debounceMs", 150) },
    }
  );
  context.subscriptions.push({ dispose: () => client && client.stop() });
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
