"""Every kind of failure is its own exception class; none crashes the interpreter."""
import errno

import pytest

import zeb_package as zp


def test_truncated_and_garbage_bytes_are_capnp_errors():
    data = zp.Application.sample().write()
    for bad in (data[:20], data[:-8], b"\xff" * 64, b""):
        with pytest.raises(zp.CapnpError) as caught:
            zp.Application.read(bad)
        assert isinstance(caught.value, zp.PackageError)
    with pytest.raises(zp.CapnpError):
        zp.ApplicationView.open(data[:-8])
    for call in (lambda: zp.Application.read(42), lambda: zp.ApplicationView.open(None),
                 lambda: zp.Segment(data=5), lambda: zp.Application.sample().tile_image(-1)):
        with pytest.raises(TypeError):
            call()


def test_missing_files_are_io_errors_and_os_errors(tmp_path):
    missing = tmp_path / "missing.zpkg"
    for call in (lambda: zp.Application.read_file(missing), lambda: zp.ProfileReport.read(str(missing)),
                 lambda: zp.ApplicationView.open(missing)):
        with pytest.raises(zp.IoError) as caught:
            call()
        assert isinstance(caught.value, OSError) and isinstance(caught.value, zp.PackageError)
        assert caught.value.errno == errno.ENOENT
        assert caught.value.filename == str(missing)
    with pytest.raises(zp.IoError):
        zp.Application.sample().write_file(tmp_path / "no-such-dir" / "x.zpkg")


def test_text_that_is_not_utf8_is_a_utf8_error():
    app = zp.Application.sample()
    app.compiler_version = "zz-utf8-probe"
    data = app.write()
    assert data.count(b"probe") == 1
    with pytest.raises(zp.Utf8Error) as caught:
        zp.Application.read(data.replace(b"probe", b"pr\xffbe"))
    assert caught.value.valid_up_to == len("zz-utf8-pr")
    assert caught.value.error_len == 1


def test_an_unknown_step_kind_is_a_schema_enum_error():
    step = zp.ProfileStep(local_index=0x5A5A5A5A, phase=0x5B5B5B5B, epoch=0x5C5C5C5C, kind=zp.ProfileStepKind.Idle)
    data = zp.ProfileReport(tiles=[zp.TileProfile(samples=[zp.CycleSample(step=step)])]).write()
    kind = b"\x5c\x5c\x5c\x5c\x03\x00"
    assert data.count(kind) == 1
    with pytest.raises(zp.SchemaEnumError) as caught:
        zp.ProfileReport.read(data.replace(kind, b"\x5c\x5c\x5c\x5c\x07\x00"))
    assert caught.value.value == 7


def test_broken_rules_are_invalid_errors():
    app = zp.Application.sample()
    app.tiles.append(zp.TileImage(physical_tile=app.tiles[0].physical_tile))
    with pytest.raises(zp.InvalidError) as caught:
        app.validate()
    assert "duplicate" in caught.value.message
    assert str(caught.value) == caught.value.message

    call = zp.HostCall(name="step")
    zp.validate_host_batch_ends(call, "input", [1, 2], 2)
    with pytest.raises(zp.InvalidError):
        zp.validate_host_batch_ends(call, "input", [2, 1], 2)
    with pytest.raises(zp.InvalidError):
        zp.Application.sample().tile_image(12345)


def test_operating_system_errors_are_the_standard_oserror_subclasses(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        zp.Application.read_file(tmp_path / "missing.zpkg")
    assert isinstance(caught.value, zp.IoError) and isinstance(caught.value, zp.PackageError)
    assert caught.value.errno == errno.ENOENT and caught.value.filename == str(tmp_path / "missing.zpkg")
    with pytest.raises(IsADirectoryError):
        zp.Application.read_file(tmp_path)
    with pytest.raises(zp.IoError) as full:
        zp.Application.sample().write_file("/dev/full")
    assert full.value.errno == errno.ENOSPC and full.value.filename == "/dev/full"
