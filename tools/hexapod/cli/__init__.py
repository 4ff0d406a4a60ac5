"""The command line: each tool's arguments, messages and exit status (one
module a tool), over the work functions of the layers below, which take
plain values and are called from Python without an argv. Imports every
layer below it; hexapod.commands runs each module's main under
base.cli.run."""
