#!/usr/bin/env bash
# Makes the station's print templates "2pics.xlsx", "2pics_upper.xlsx" and
# "4pics.xlsx" in resources/templates: an empty A4 portrait sheet whose printed
# page carries a header line for the examination ID and the date. The station
# puts the print sheet at the sheet's top-left corner; the user fills in the
# header and prints from Calc.
# Needs LibreOffice (scripts/setup.sh installs it). Run it again after a change.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/resources/templates"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_one() {
  local name=$1 title=$2
  cat >"$work/$name.fods" <<FODS
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:automatic-styles>
  <style:page-layout style:name="A4">
   <style:page-layout-properties fo:page-width="210mm" fo:page-height="297mm"
    style:print-orientation="portrait" fo:margin-top="10mm" fo:margin-bottom="10mm"
    fo:margin-left="10mm" fo:margin-right="10mm"/>
   <style:header-style>
    <style:header-footer-properties fo:min-height="8mm" fo:margin-bottom="3mm"/>
   </style:header-style>
  </style:page-layout>
 </office:automatic-styles>
 <office:master-styles>
  <style:master-page style:name="Default" style:page-layout-name="A4">
   <style:header>
    <style:region-left><text:p>ID: ________________</text:p></style:region-left>
    <style:region-center><text:p>$title</text:p></style:region-center>
    <style:region-right><text:p>日付: ____年__月__日</text:p></style:region-right>
   </style:header>
   <style:footer style:display="false"/>
  </style:master-page>
 </office:master-styles>
 <office:body>
  <office:spreadsheet>
   <table:table table:name="Sheet1">
    <table:table-column/>
    <table:table-row><table:table-cell/></table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
FODS
  soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
    --convert-to xlsx --outdir "$work" "$work/$name.fods" >/dev/null
  cp "$work/$name.xlsx" "$out/$name.xlsx"
}

mkdir -p "$out"
make_one 4pics "Tovira2"
make_one 2pics "Tovira2"
make_one 2pics_upper "Tovira2"
ls -l "$out"
