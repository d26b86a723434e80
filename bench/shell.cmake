# The desktop shell's start, bridge round trips and memory, through the real
# program under Xvfb: run build/bin/shell_bench.
quenzo_window_bench(shell_bench shell_bench.py)
