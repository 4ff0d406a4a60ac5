"""The sweep: its runs and their judging (runs), the pool that measures
them (pool), local and Slurm runs (local, slurm) and the sweep tool
(sweep). Imports every layer below it."""
