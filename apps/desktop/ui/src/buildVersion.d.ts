// The program's version, set by the build from the repository's one version (scripts/projectVersion.ts).
// Only the fake back end reads it; the desktop page takes the version from the back end.
declare const __SKELVANE_VERSION__: string;
