// Bundles the browser client into one folder that the server's web door serves:
//   node web/build.mjs OUT_DIR
// Exits 0 with a message, without bundling, when the pinned npm packages are not installed,
// so that building the server never fails for lack of npm.
import { cpSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const webDir = dirname(fileURLToPath(import.meta.url));
const rootDir = dirname(webDir);
const outDir = resolve(process.argv[2] ?? join(rootDir, "build", "web"));

const require = createRequire(join(rootDir, "package.json"));
let esbuild;
try {
  esbuild = require("esbuild");
  if (!existsSync(join(rootDir, "node_modules", "cubing", "package.json"))) throw new Error("no cubing");
} catch {
  console.log("web client: node_modules is missing (run scripts/bootstrap); the web client is not bundled");
  process.exit(0);
}

rmSync(outDir, { recursive: true, force: true });
mkdirSync(outDir, { recursive: true });
const result = await esbuild.build({
  absWorkingDir: rootDir,
  entryPoints: { app: join(webDir, "src", "main.js") },
  outdir: outDir,
  bundle: true,
  splitting: true,
  format: "esm",
  target: "es2022",
  minify: true,
  sourcemap: false,
  legalComments: "linked",
  chunkNames: "chunks/[name]-[hash]",
  logLevel: "warning",
  metafile: true,
});
for (const file of ["index.html", "style.css", "favicon.svg", "manifest.webmanifest"]) cpSync(join(webDir, file), join(outDir, file));

let bytes = 0;
for (const out of Object.values(result.metafile.outputs)) bytes += out.bytes;
console.log(`web client: bundled into ${outDir} (${Object.keys(result.metafile.outputs).length} files, ${Math.round(bytes / 1024)} KiB)`);
