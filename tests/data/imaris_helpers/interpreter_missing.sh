#!/nonexistent/interpreter
A script whose interpreter is not there: it is not run, as whoever made the interpreter in time would choose what runs.
