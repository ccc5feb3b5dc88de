# A batch test runs whole task lists of real merges and saves; the fixture's
# watchdog limits each step, so the limit of the whole test only catches
# what that misses.
set(test_timeout 900)
