// actionlint's findings for each workflow file, as JSON: node actionlint.cjs <run-lint.js> <file>...
const { runLintForFiles } = require(process.argv[2]);
const fs = require("node:fs");

(async () => {
  const files = process.argv.slice(3).map((path) => ({ path, data: fs.readFileSync(path, "utf8") }));
  const results = await runLintForFiles(files);
  process.stdout.write(JSON.stringify(results.map(({ data, ...finding }) => finding)));
})();
