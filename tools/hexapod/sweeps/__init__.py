"""The sweep: its runs and their judging (runs), the pool that measures
them (pool), local and Slurm runs (local, slurm), the sweep tool
(sweep) and the re-run of one run from its run.json (rerun). Imports every layer below it."""
