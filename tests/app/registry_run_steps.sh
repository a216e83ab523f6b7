# Shared by the two windows' end-to-end tests (sourced): the large file of
# the cancelled run and the checks of what a run leaves in its folder.

# Writes a NAACCR XML document of about 245 MB to $2: the patients of the
# sample $1, 1024 times over (2 to the power $3, when given, instead of 10).
# Large enough that a run lasts seconds.
make_large_xml() {
  local sample=$1 out=$2 doublings=${3:-10} first
  first=$(grep -n -m1 '<Patient>' "$sample" | cut -d: -f1)
  sed -n "$first,\$p" "$sample" | sed '$d' >"$out.body"
  for _ in $(seq "$doublings"); do
    cat "$out.body" "$out.body" >"$out.twice"
    mv "$out.twice" "$out.body"
  done
  { sed -n "1,$((first - 1))p" "$sample"; cat "$out.body"; echo '</NaaccrData>'; } >"$out"
  rm -f "$out.body"
}

# True while a run holds its files in folder $1: its lock and new files
# (.<name>.<hash>.icdo3to2-...) lie beside them.
run_under_way() { ls -A "$1" | grep -q '\.icdo3to2-'; }
run_gone() { ! run_under_way "$1"; }

# The files of the large run in folder $1 as they were before it: the old
# output and report, no review list, nothing beside them.
expect_files_as_they_were() {
  local folder=$1
  [ "$(cat "$folder/large-icdo2.xml.gz")" = "old output" ] || fail "the output was changed"
  [ "$(cat "$folder/large-report.txt")" = "old report" ] || fail "the report was changed"
  [ ! -e "$folder/large-review.csv" ] || fail "a review list was written"
  ! ls -A "$folder" | grep -q '\.icdo3to2-' || fail "files were left beside: $(ls -A "$folder")"
}
