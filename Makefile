# The project's commands. Each one sets up what it needs (a Python 3.13 virtual environment with
# codtok built from this checkout) on a fresh machine.
.PHONY: demo test bench sdist

demo:
	bash scripts/demo.sh

test:
	bash scripts/test.sh

bench:
	bash bench/run.sh

# The sdist as a user gets it: built, installed with its test extra into a fresh venv, its suite run.
sdist:
	bash scripts/sdist.sh
