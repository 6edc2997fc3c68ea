"""The performance report: its measurements that are not C++ programs of their own, the
summary of all of them, and the report rendered from that summary alone. Its modules keep
measurement (measure), statistics (stats), the model (model), the summary (summary) and the
prose and pictures (render) apart; facts holds what all of them share.

  python3 -m report programs   --programs COLSUM COLSUM_FASTMATH --phases COLSUM_PHASES
                               --subnormal PLAIN FASTMATH --units UNIT_PROCESS --rounds N
                               --out programs.json
  python3 -m report cachegrind --program COLSUM --runner KERNEL_RUNNER --out cachegrind.json
  python3 -m report summarize  --bench-json B --pairs-json P [P ...] --programs-json G
                               --cachegrind-json C --sweep-json S [S ...] --compiler TEXT
                               --pinned-core N --suite-seconds S --out summary.json
  python3 -m report render     --summary summary.json --markdown M --plot PNG --sweep-plot PNG
                               [--readme README]
"""
