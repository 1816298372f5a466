# The examples' options; the rs485 plugin itself comes by its entry point (or
# -p rs485.pytest_plugin from a build tree).
def pytest_addoption(parser):
    parser.addoption("--rs485-addresses", default="1", help="addresses that must answer (test_real_adapter.py)")
