#!/usr/bin/env bash
# Regenerates translations/veltcryptdriveqt_en.ts and _de.ts from the application's sources
# with lupdate: new texts are added, texts no longer in the sources are dropped, the
# translations already made are kept. English is the source language, so every English
# message is finished with its own source text (messages with plural forms excepted: their
# English forms are written by hand). New German messages stay unfinished until they are
# translated, and the translation tests fail until then.
#
# Usage: bash scripts/update-translations.sh        (LUPDATE=/path/to/lupdate to choose one)
set -euo pipefail
cd "$(dirname "$0")/.."

lupdate="${LUPDATE:-}"
if [ -z "$lupdate" ]; then
  if command -v qtpaths6 >/dev/null 2>&1 && [ -x "$(qtpaths6 --query QT_HOST_BINS)/lupdate" ]; then
    lupdate="$(qtpaths6 --query QT_HOST_BINS)/lupdate"
  else
    lupdate=/usr/lib/qt6/bin/lupdate
  fi
fi

# No source locations in the files: they would change with every edit of the sources.
common=(-silent -I . -locations none -no-obsolete -source-language en)
"$lupdate" "${common[@]}" -target-language en app -ts translations/veltcryptdriveqt_en.ts
"$lupdate" "${common[@]}" -target-language de_DE app -ts translations/veltcryptdriveqt_de.ts

# English: an unfinished message without plural forms takes its source text (lupdate may have
# put a guess from a similar old text there). The source is copied as lupdate wrote it,
# already escaped for XML.
python3 - translations/veltcryptdriveqt_en.ts <<'EOF'
import re, sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
def finish(match):
    block = match.group(0)
    if 'numerus="yes"' in block:
        return block
    source = re.search(r"<source>(.*?)</source>", block, re.S).group(1)
    return re.sub(r'<translation type="unfinished">.*?</translation>',
                  lambda m: "<translation>%s</translation>" % source, block, flags=re.S)
text = re.sub(r"<message\b.*?</message>", finish, text, flags=re.S)
open(path, "w", encoding="utf-8").write(text)
EOF
echo "translations/veltcryptdriveqt_en.ts and translations/veltcryptdriveqt_de.ts updated"
