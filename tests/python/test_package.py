"""The package's public names, its type stub and its version."""

import ast
import os

import testingshift1


def stub_names():
    """Top-level names of the type stub, and the members of its classes."""
    path = os.path.join(os.path.dirname(testingshift1.__file__), "__init__.pyi")
    tree = ast.parse(open(path).read())
    names, members = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        if isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        if isinstance(node, ast.ClassDef):
            members[node.name] = {n.name if isinstance(n, ast.FunctionDef) else n.target.id
                                  for n in node.body if isinstance(n, (ast.FunctionDef, ast.AnnAssign))}
    return names, members


def test_the_stub_declares_what_the_module_has():
    names, members = stub_names()
    assert set(testingshift1.__all__) == names - {"_Path"}
    for cls, declared in members.items():
        if issubclass(getattr(testingshift1, cls), BaseException):
            continue
        public = {m for m in dir(getattr(testingshift1, cls)) if not m.startswith("_")}
        if issubclass(getattr(testingshift1, cls), tuple):
            public -= {"count", "index"}
        assert public <= declared, cls
        assert {m for m in declared if not m.startswith("__")} <= public, cls


def test_every_public_callable_is_documented():
    for name in testingshift1.__all__:
        obj = getattr(testingshift1, name)
        if callable(obj):
            assert obj.__doc__, name
    for method in ("from_dir", "from_files", "scan", "scan_many"):
        assert len(getattr(testingshift1.Network, method).__doc__) > 200, method


def test_the_version_is_the_projects():
    assert testingshift1.__version__ == os.environ.get("TS1_VERSION", testingshift1.__version__)
    assert testingshift1.__version__.replace(".", "").isdigit()
