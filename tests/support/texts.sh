# shellcheck shell=sh
# The texts of texts.txt (beside this file, which says their format) for the shell scripts;
# sourced, never run, by bash, dash or busybox sh alike. Before calling text, the caller
# sets texts_file to the data file's path (a guest of the emulated machines: /texts.txt).
#
#   text NAME [ARG...]   prints the text NAME, each {word} given by an ARG in the order the
#                        words first appear, with no line end after it (so "$(text NAME)"
#                        is the text whole, however it ends). An ARG is taken byte for byte.
#                        A name the file lacks, a count of ARGs other than the text's
#                        words, or a file out of its format, fails (status 2) with why on
#                        standard error, printing nothing.

text() {
    # Bytes, whatever the caller's locale; the words come in as awk's own arguments, which
    # (unlike -v) it takes as they are.
    LC_ALL=C awk '
        function fail(why) {
            print "text: " why | "cat >&2"
            close("cat >&2")
            exit 2
        }
        BEGIN {
            file = ARGV[1]
            name = ARGV[2]
            given = ARGC - 3
            for (i = 3; i < ARGC; i++) word[i - 3] = ARGV[i]
            number = 0
            found = 0
            # Every line is read, as the build reads them: a line out of the format, or a
            # name said twice, fails whichever text is asked for.
            while ((read = (getline line < file)) > 0) {
                number++
                if (line ~ /^[ \t]*(#|$)/) continue
                if (line !~ /^[a-z][a-z0-9_]*[ \t]+".*"$/) fail(file ":" number ": not NAME \"TEXT\"")
                this = line
                sub(/[ \t].*/, "", this)
                if (this in seen) fail(file ":" number ": " this " is said twice")
                seen[this] = 1
                if (this == name) { found = 1; wanted = line }
            }
            if (read < 0) fail(file ": cannot be read")
            if (!found) fail("no text " name " in " file)
            rest = wanted
            sub(/^[a-z][a-z0-9_]*[ \t]+"/, "", rest)
            rest = substr(rest, 1, length(rest) - 1)
            # The text in pieces: literal bytes (escapes undone), and placeholders, each
            # numbered where it first appears.
            pieces = 0
            words = 0
            literal = ""
            while (rest != "") {
                c = substr(rest, 1, 1)
                if (c == "\\") {
                    e = substr(rest, 2, 1)
                    if (e == "\\" || e == "{" || e == "}") literal = literal e
                    else if (e == "n") literal = literal "\n"
                    else if (e == "t") literal = literal "\t"
                    else if (e == "") fail(name ": a backslash at the end")
                    else fail(name ": no escape \\" e " (\\\\ \\n \\t \\{ \\})")
                    rest = substr(rest, 3)
                } else if (c == "{") {
                    if (!match(rest, /^[{][a-z][a-z0-9_]*[}]/))
                        fail(name ": a brace that is no {word} (\\{ and \\} are braces)")
                    placeholder = substr(rest, 2, RLENGTH - 2)
                    rest = substr(rest, RLENGTH + 1)
                    if (!(placeholder in index_of)) {
                        index_of[placeholder] = words
                        listed = listed (words ? " " : "") placeholder
                        words++
                    }
                    piece[pieces++] = literal
                    hole[pieces - 1] = index_of[placeholder]
                    literal = ""
                } else if (c == "}") {
                    fail(name ": a brace that is no {word} (\\{ and \\} are braces)")
                } else {
                    literal = literal c
                    rest = substr(rest, 2)
                }
            }
            if (given != words)
                fail(name " takes " words " argument" (words == 1 ? "" : "s") \
                     (words ? " (" listed ")" : "") ", not " given)
            out = ""
            for (i = 0; i < pieces; i++) out = out piece[i] word[hole[i]]
            printf "%s", out literal
            exit 0
        }' "${texts_file:?text: texts_file names no data file}" "$@"
}
