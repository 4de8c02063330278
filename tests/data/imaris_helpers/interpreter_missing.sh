#!/nonexistent/interpreter
A script whose interpreter is not there: no process can be started from it.
