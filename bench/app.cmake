# The whole program's start, hotkey, panel search and memory, through the
# real quenzo and worker under Xvfb: run build/bin/app_bench.
quenzo_window_bench(app_bench app_bench.py make-sample-files make-tiny-models)
