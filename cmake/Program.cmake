# The standalone program: set up in the next step.
