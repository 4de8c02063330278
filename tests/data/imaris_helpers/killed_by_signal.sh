#!/bin/sh
# Stands in for the Imaris reading program: it dies of a signal before it answers.
kill -SEGV $$
