"""The local provider simulator's parts; tools/sim/sim.py starts it."""
