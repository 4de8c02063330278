#!/bin/sh
# A program that is not the engine's helper.
echo "Hello from another program"
