"""The pages: a run's (run_page) and a sweep's (sweep_page), each rendered
from its template file beside it (html: the one escaping rule). Imports the
layers below: base, io, gait, figures."""
