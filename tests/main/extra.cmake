# A test here starts the real program, some of them a few times; each start
# has its own limit in the test, so the limit of the whole test only catches
# what that misses.
set(test_timeout 900)
