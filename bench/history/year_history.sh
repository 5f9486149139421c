# Shared by the history benches (sourced, POSIX sh): a year of history.

# year_history_file: prints the path of a history file holding a year and a
# day of readings at a 1 s poll, oldest first (31.6 million lines, about
# 1.5 GB; the oldest day is more than 365 days old, so a trim is due and
# rewrites the file). Built once (YEAR_FILE, default $TMPDIR/cartivo-year.csv)
# and kept for later runs; copy it before handing it to the service, whose
# trim rewrites the file it is given.
year_history_file() {
    year_file=${YEAR_FILE:-${TMPDIR:-/tmp}/cartivo-year.csv}
    if [ ! -s "$year_file" ]; then
        echo "building a year of history at 1 s in $year_file ..." >&2
        perl -e '
            use POSIX qw(strftime);
            my $now = time;
            my $first = $now - 366 * 86400;
            $first -= $first % 86400;
            print "Norvane Cartivo History for machine: bench, firmware version: 2.10\r\n";
            print "Date,Percent Load,Battery Voltage,Charge Current,System Temperature,Charge Remaining,Battery Replacement\r\n";
            for (my $day = $first; $day < $now; $day += 86400) {
                my $date = strftime("%Y-%m-%d", gmtime($day));
                for (my $s = 0; $s < 86400 && $day + $s < $now; ++$s) {
                    printf "%sT%02d:%02d:%02d+00:00,12,25.4,0.8,31,%d,0\r\n",
                        $date, $s / 3600, ($s / 60) % 60, $s % 60, 100 - $s % 7;
                }
            }' > "$year_file.part" || return 1
        mv "$year_file.part" "$year_file"
    fi
    echo "$year_file"
}

# history_bench_root ROOT SIM SOURCE_DIR: ROOT set up for CartivoService at a
# 1 s poll with the history on, and SIM (cartivo-sim) started beside it on
# the default scenario (sets sim_pid; start_simulator of service_root.sh).
history_bench_root() {
    write_service_settings "$1" 1
    write_history_settings "$1"
    start_simulator "$2" "$1" "$3"
}
