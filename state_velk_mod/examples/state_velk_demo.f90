! A Fortran program using the state_velk_mod module: densities of a small
! level under each formulation, with and without the optional arguments.
program state_velk_demo
  use, intrinsic :: iso_c_binding, only: c_double, c_float
  use, intrinsic :: iso_fortran_env, only: error_unit
  use state_velk_mod
  implicit none

  real(c_float), parameter :: zt(2) = [0.0, 500.0]  ! level depths [cm]
  real(c_float) :: temp(2, 2), salt(2, 2)
  real(c_double) :: rho(2, 2), full(2, 2), dtemp(2, 2), dsalt(2, 2)
  logical :: ocean(2, 2)
  integer :: failures

  failures = 0
  ! Ocean at 0 and 25 degC and at 10 degC; a land point holding the missing value.
  temp = reshape([0.0, 25.0, 10.0, 1.0e30], [2, 2])
  salt = reshape([0.035, 0.035, 0.030, 1.0e30], [2, 2])
  ocean = reshape([.true., .true., .true., .false.], [2, 2])

  call check('before init_state', state_itype() == 0)
  call check('pressure(5 m)', abs(pressure(5.0_c_double) - 0.49680808_c_double) < 5.0e-9_c_double)

  call init_state('mwjf', zt)
  call check('mwjf selected', state_itype() == state_type_mwjf)
  rho = -1.0_c_double
  full = -1.0_c_double
  dtemp = -1.0_c_double
  call state_velk(1, 1, temp, salt, rhoout=rho, mask=ocean, fillvalue=-9.0_c_float, drhodt=dtemp)
  call report('mwjf', rho, dtemp)
  call check('mwjf density at 0 degC, 35, 0 bar', abs(rho(1, 1) - 1.02810532_c_double) < 5.0e-9_c_double)
  call check('mwjf fill at land', rho(2, 2) == -9.0_c_double .and. dtemp(2, 2) == -9.0_c_double)
  call check('mwjf warm water expands', dtemp(2, 1) < 0.0_c_double)
  call check('absent rhofull untouched', all(full == -1.0_c_double))

  call init_state('jmcd', zt)
  call state_velk(1, 1, temp, salt, rhoout=rho, rhofull=full, drhods=dsalt)
  call report('jmcd', rho, dsalt)
  call check('jmcd density at 0 degC, 35, 0 bar', abs(rho(1, 1) - 1.02810633_c_double) < 5.0e-9_c_double)
  call check('jmcd without mask computes land too', rho(2, 2) > 1.0_c_double .and. rho(2, 2) < 2.0_c_double)
  call check('jmcd rhofull = rhoout', all(full == rho))

  call init_state('linear', zt)
  call state_velk(1, 1, temp, salt, drhods=dsalt)
  call check('line selected by "linear"', state_itype() == state_type_linear)
  call check('line drhods', all(dsalt == 0.764_c_double))

  if (failures > 0) then
    write (error_unit, '(i0,a)') failures, ' check(s) failed'
    error stop 1
  end if
  print '(a)', 'state_velk_demo: all checks passed'

contains

  subroutine check(what, ok)
    character(len=*), intent(in) :: what
    logical, intent(in) :: ok
    if (.not. ok) then
      failures = failures + 1
      write (error_unit, '(a)') 'FAILED: '//what
    end if
  end subroutine check

  subroutine report(name, values, derivative)
    character(len=*), intent(in) :: name
    real(c_double), intent(in) :: values(:,:), derivative(:,:)
    integer :: i, j
    do j = 1, size(values, 2)
      do i = 1, size(values, 1)
        print '(a,2i3,2es11.3,2es18.9)', name, i, j, temp(i, j), salt(i, j), &
          values(i, j), derivative(i, j)
      end do
    end do
  end subroutine report

end program state_velk_demo
