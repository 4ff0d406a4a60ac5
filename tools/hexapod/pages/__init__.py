"""The pages: a run's (run_page), a sweep's (sweep_page) and the report
tool that makes either (report). Imports the layers below: base, io, gait,
figures."""
