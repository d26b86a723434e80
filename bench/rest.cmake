# What the pages cost at rest and what that costs every command, through the
# real quenzo and worker under Xvfb: run build/bin/rest_bench.
quenzo_window_bench(rest_bench rest_bench.py make-sample-files make-tiny-models)
