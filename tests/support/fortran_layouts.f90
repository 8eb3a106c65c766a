! Writes fortran_layouts.txt, the table that test_number_format checks our layouts against:
!   gfortran -o fortran_layouts fortran_layouts.f90 && ./fortran_layouts > fortran_layouts.txt
! Real rows: R|bits of the single-precision value (hex)|F12.4|F12.5|F12.6|F10.4|G12.4
! Integer rows: I|value|I4
! RC (round half away from zero) is the rounding our layouts use; gfortran's own default
! rounds exact ties to even. gfortran signs a negative value that rounds to zero; the test
! removes that sign.
program fortran_layouts
    implicit none
    real(4), parameter :: picked(*) = [ &
        0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 0.8, 5.4, 90.0, 120.0, 8.6543, 12.3456, 1.5406, &
        0.01, 0.05, -0.05, 0.1, 0.0999, 0.09999, 0.099995, 0.099996, 0.25, -0.25, 1.0e-5, &
        -1.0e-5, -4.9e-5, -5.1e-5, -4.9e-6, 5.0e-7, 0.99995, 0.999995, 9.99995, 9.9996, &
        99.995, 99.996, 999.95, 999.96, 9999.4, 9999.5, 9999.6, 10000.0, -9999.6, 12345.0, &
        99999.0, 99999.99, 100000.0, -100000.0, 999999.9, 1.0e6, 1.0e7, -1.0e7, 1.0e8, &
        9.9999e6, 123456.78, -12345.678, 1.0e-30, 1.0e-38, 1.0e-45, 3.4e38, -3.4e38, &
        0.03125, 0.015625, 0.0078125, 1.0625, 10.125, 100.25, 1000.5, 2.5, 0.125, 0.15625, &
        -1.0625, 4.5e-3, 0.123456789, 3.14159265, -2.71828183, 1234.5678, 0.0004999, &
        0.00005, 0.000005, 0.0000005, 0.00000049 ]
    integer, parameter :: ints(*) = [0, 1, -1, 7, 24, -999, -1000, 9999, 10000, 123, -45, &
        2147483647, -2147483647 - 1]
    integer, parameter :: nrandom = 3000
    integer :: i, j, seed_size
    integer, allocatable :: seed(:)
    real(4) :: u, v, x

    do i = 1, size(picked)
        call put_real(picked(i))
    end do
    ! Exact binary ties at 4, 5 and 6 decimals (odd multiples of 1/32, 1/64 and 1/128).
    do j = 1, 255, 2
        call put_real(real(j, 4) / 32.0)
        call put_real(-real(j, 4) / 64.0)
        call put_real(real(j, 4) / 128.0 + 3.0)
    end do
    ! Values spread over the magnitudes the fields can show and a little beyond.
    call random_seed(size=seed_size)
    allocate(seed(seed_size))
    seed = 20070213
    call random_seed(put=seed)
    do i = 1, nrandom
        call random_number(u)
        call random_number(v)
        x = 10.0**(v * 16.0 - 9.0)
        if (u < 0.5) x = -x
        call put_real(x)
    end do
    do i = 1, size(ints)
        write (*, '(A,I0,A,I4)') 'I|', ints(i), '|', ints(i)
    end do

contains

    subroutine put_real(r)
        real(4), intent(in) :: r
        write (*, '(A,Z8.8,A,RC,F12.4,A,F12.5,A,F12.6,A,F10.4,A,G12.4)') 'R|', transfer(r, 0), &
            '|', r, '|', r, '|', r, '|', r, '|', r
    end subroutine put_real

end program fortran_layouts
